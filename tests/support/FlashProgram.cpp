/*
 * Runs the ostrum-flash binary, at the path the OSTRUM_FLASH_BINARY macro gives, through RunChild,
 * and adds gtest checks on how that run ended and on its single failure line.
 */
#include "FlashProgram.h"

#include <gtest/gtest.h>

namespace testsupport {

FlashRun RunFlash(const std::vector<std::string>& arguments, const ChildOptions& options) {
    std::vector<std::string> argv{OSTRUM_FLASH_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunChild(argv, options);
}

// Fails on a timeout, on a terminating signal, on any exit code outside 0 to 4, 130 and 143, and
// on a sanitizer, assertion or terminate report in standard error.
void ExpectNoCrash(const FlashRun& run) {
    EXPECT_FALSE(run.timedOut) << "ostrum-flash did not end within the test's limit";
    EXPECT_EQ(run.signal, 0) << "ostrum-flash was ended by signal " << run.signal << "\n"
                             << run.err;
    EXPECT_TRUE((run.exitCode >= 0 && run.exitCode <= 4) || run.exitCode == 130 ||
                run.exitCode == 143)
        << "exit " << run.exitCode << "\n"
        << run.err;
    for (const char* report : {"Sanitizer", "runtime error:", "Assertion", "terminate called"}) {
        EXPECT_EQ(run.err.find(report), std::string::npos) << run.err;
    }
}

// Exactly one line may start with "ostrum-flash: " and contain " failed: ". Otherwise the
// expectation fails and an empty string comes back, so every fragment checked against it fails
// too.
std::string FailureLine(const FlashRun& run) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(run.err)) {
        if (line.rfind("ostrum-flash: ", 0) == 0 && line.find(" failed: ") != std::string::npos) {
            found.push_back(line);
        }
    }
    EXPECT_EQ(found.size(), 1u) << run.err;
    return found.size() == 1 ? found.front() : "";
}

void ExpectFailureLine(const FlashRun& run, const std::vector<std::string>& fragments) {
    const std::string line = FailureLine(run);
    for (const std::string& fragment : fragments) {
        EXPECT_NE(line.find(fragment), std::string::npos)
            << "\"" << fragment << "\" missing from: " << line;
    }
}

} // namespace testsupport
