// Runs a program as a child process, the way a user's shell or Makefile would, and collects what
// it printed and how it ended. The child is killed when it outlives its time.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A signal for the child, sent as soon as `when` holds (it is asked about every 10 ms, with
// the child's standard error so far), as a user presses Ctrl-C on seeing a line.
struct SignalOnCue {
    int signal = 0;
    std::function<bool(const std::string& err)> when;
};

struct ChildOptions {
    std::map<std::string, std::string> env; // on top of this process's environment
    int timeoutSeconds = 30;                // then the child is killed
    std::optional<unsigned> runAsUser;      // drop to this uid (and its group) before exec
    std::vector<SignalOnCue> signals;       // sent in order, each after the one before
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
