// The toolkit of tests/support under the names FastFaultTest.cpp uses.
#pragma once

#include "Images.h"
#include "RecordingEngine.h"
#include "Scratch.h"

namespace faults {

using testsupport::Bytes;
using testsupport::Image;
using testsupport::Scratch;
using LoggingEngine = testsupport::RecordingEngine;

} // namespace faults
