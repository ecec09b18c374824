/*
 * Runs the ostrum-flash binary whose path OSTRUM_FLASH_BINARY gives, with the given arguments,
 * extra environment and timeout, and returns the child's result.
 */
#include "FlashProcess.h"

FlashRun RunFlash(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& env, int timeoutSeconds) {
    std::vector<std::string> argv{OSTRUM_FLASH_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testsupport::ChildOptions options;
    options.env = env;
    options.timeoutSeconds = timeoutSeconds;
    return testsupport::RunChild(argv, options);
}
