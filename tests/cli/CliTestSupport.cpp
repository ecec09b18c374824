/*
 * Runs ostrum-flash for the tests. RunFlash hands the extra environment and the time-out to the
 * shared child runner, and CliTest::Flash adds this fixture's port directory and fails the test if
 * the run times out.
 */
#include "CliTestSupport.h"

FlashRun RunFlash(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& env, int timeoutSeconds) {
    testsupport::ChildOptions options;
    options.env = env;
    options.timeoutSeconds = timeoutSeconds;
    return testsupport::RunFlash(arguments, options);
}

FlashRun CliTest::Flash(const std::vector<std::string>& arguments, int timeoutSeconds) const {
    FlashRun run = RunFlash(arguments, {{"OSTRUM_PORT_DIR", portDirectory.string()}}, timeoutSeconds);
    EXPECT_FALSE(run.timedOut) << "ostrum-flash did not finish";
    return run;
}
