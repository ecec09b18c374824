// The real ostrum-flash binary run as a child process, and what every run of it must show.
#pragma once

#include "ChildProcess.h"

#include <string>
#include <vector>

namespace testsupport {

using FlashRun = ChildResult;

// Runs ostrum-flash with these arguments.
FlashRun RunFlash(const std::vector<std::string>& arguments, const ChildOptions& options = {});

// The program ended by itself in time, with one of its documented exit codes, and no sanitizer
// or assertion spoke.
void ExpectNoCrash(const FlashRun& run);

// The one "ostrum-flash: <command> failed: ..." line of stderr; "" and a test failure when
// there is not exactly one.
std::string FailureLine(const FlashRun& run);
// That line exists and holds each fragment.
void ExpectFailureLine(const FlashRun& run, const std::vector<std::string>& fragments);

} // namespace testsupport
