// Runs a program as a child process, the way a user's shell or Makefile would, and collects what
// it printed and how it ended. The child is killed when it outlives its time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildOptions {
    std::map<std::string, std::string> env; // on top of this process's environment
    int timeoutSeconds = 30;                // then the child is killed
    std::optional<unsigned> runAsUser;      // drop to this uid (and its group) before exec
};

struct ChildResult {
    bool timedOut = false;
    int exitCode = -1; // when it exited by itself
    int signal = 0;    // when a signal ended it
    double seconds = 0;
    std::string out;
    std::string err;
};

// argv[0] is the program's path. Standard input is /dev/null.
ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Splits output into lines, without their line ends.
std::vector<std::string> Lines(const std::string& text);

} // namespace testsupport
