// The toolkit of tests/support under the names the fault tests have used.
#pragma once

#include "Accounts.h"
#include "FlashProgram.h"
#include "Images.h"
#include "RecordingEngine.h"
#include "Scratch.h"

namespace faults {

using testsupport::Bytes;
using testsupport::ExpectNoCrash;
using testsupport::FailureLine;
using testsupport::Image;
using testsupport::Lines;
using testsupport::RunFlash;
using testsupport::Scratch;
using testsupport::UnprivilegedUser;
using LoggingEngine = testsupport::RecordingEngine;
using ProcessOptions = testsupport::ChildOptions;
using ProcessResult = testsupport::FlashRun;

} // namespace faults
