// ostrum-board-sim run as a child process, for the tests of the program itself.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace simtest {

class BoardSimProcess {
public:
    // Starts the program with these arguments and, on top of this process's environment, these
    // variables.
    BoardSimProcess(const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment = {});
    ~BoardSimProcess(); // kills the program if it still runs
    BoardSimProcess(const BoardSimProcess&) = delete;
    BoardSimProcess& operator=(const BoardSimProcess&) = delete;

    // The next line of its stdout, without the newline; nullopt if none comes in time.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    void Signal(int signal);
    // Its exit status once it has ended, or nullopt (and it is killed) if it runs on past the
    // timeout.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // All of stdout and stderr that has not been read, once it has ended.
    std::string RemainingOutput() const { return stdoutText; }
    std::string ErrorOutput() const { return stderrText; }

private:
    void Drain(int fd, std::string& text);

    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::string stdoutText;
    std::string stderrText;
    std::optional<int> status;
};

// Runs the program to its end (for --help and refused options).
struct Finished {
    int status;
    std::string out;
    std::string err;
};
Finished RunBoardSim(const std::vector<std::string>& arguments);

} // namespace simtest
