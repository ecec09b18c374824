/*
 * Runs the board simulator at BOARD_SIM_PATH as a child process, with its stdout and stderr each
 * on a pipe that the parent reads. The constructor spawns the child with the caller's variables
 * merged over this process's environment. ReadLine takes stdout a line at a time through the
 * stdoutText buffer. WaitExit polls for the exit, then moves whatever is left on both pipes into
 * stdoutText and stderrText. An empty status means the child has not been reaped, so the
 * destructor kills and reaps only a child that is still running; RunBoardSim chains these steps
 * for a run to its end.
 */
#include "BoardSimProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// The process environment, walked below so the child starts from a copy of it.
extern char** environ;

namespace simtest {

BoardSimProcess::BoardSimProcess(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& environment) {
    int outPipe[2];
    int errPipe[2];
    // With O_CLOEXEC the pipe descriptors close at exec; the dup2 copies onto stdout and stderr do
    // not carry the flag, so only those two reach the program.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

    // argv[0] is the program's path. argv points into argumentText's strings, so argumentText must
    // stay unchanged until posix_spawn has run.
    std::vector<std::string> argumentText{BOARD_SIM_PATH};
    argumentText.insert(argumentText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentText) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::map<std::string, std::string> variables;
    // Each NAME=value entry is split at its first '='; an entry without '=' becomes a name with an
    // empty value.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        variables[text.substr(0, equals)] =
            equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    // Caller's variables override inherited ones of the same name, e.g. OSTRUM_PORT_DIR.
    for (const auto& [name, value] : environment) {
        variables[name] = value;
    }
    std::vector<std::string> environmentText;
    // Built from the map, so the child's environment holds each name once, sorted by name.
    for (const auto& [name, value] : variables) {
        environmentText.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : environmentText) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const int failed =
        posix_spawn(&pid, BOARD_SIM_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write ends so that read returns 0 once the child's copies are closed,
    // which ReadLine and Drain take as the end.
    close(outPipe[1]);
    close(errPipe[1]);
    out = outPipe[0];
    err = errPipe[0];
    if (failed != 0) {
        throw std::system_error(failed, std::generic_category(), "posix_spawn");
    }
}

BoardSimProcess::~BoardSimProcess() {
    // status is set only after waitpid has reaped the child, whether in WaitExit or after its
    // timeout kill.
    if (!status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(out);
    close(err);
}

std::optional<std::string> BoardSimProcess::ReadLine(std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so the timeout covers the whole call across several reads.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Lines already buffered come first; the pipe is read only when no complete line is held.
        const auto newline = stdoutText.find('\n');
        if (newline != std::string::npos) {
            std::string line = stdoutText.substr(0, newline);
            stdoutText.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd in{out, POLLIN, 0};
        // On a timeout or a poll error, nullopt is returned and any partial line stays buffered
        // for a later call.
        if (left.count() <= 0 || poll(&in, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[512];
        const ssize_t count = read(out, buffer, sizeof buffer);
        // 0 means the child closed stdout, so no further line can come.
        if (count <= 0) {
            return std::nullopt;
        }
        stdoutText.append(buffer, static_cast<std::size_t>(count));
    }
}

void BoardSimProcess::Signal(int signal) {
    kill(pid, signal);
}

// Uses a poll timeout of 0, so it returns as soon as nothing is waiting or at end of file; it
// never blocks.
void BoardSimProcess::Drain(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        pollfd in{fd, POLLIN, 0};
        if (poll(&in, 1, 0) <= 0) {
            return;
        }
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            return;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

std::optional<int> BoardSimProcess::WaitExit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!status) {
        int raw = 0;
        // WNOHANG returns 0 while the child runs, so the loop checks every 5 ms.
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            // The exit code, or 128 plus the signal number for a killed child; SIGKILL (9) gives
            // 137.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        // On timeout the child is killed and reaped, and status is set to -1 so the destructor
        // skips it; output is not drained in this case.
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            status = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Called only after the child has ended, so all it wrote is already in the pipes.
    Drain(out, stdoutText);
    Drain(err, stderrText);
    return status;
}

Finished RunBoardSim(const std::vector<std::string>& arguments) {
    BoardSimProcess process(arguments);
    // A run past 20 seconds is reported with status -1, from value_or.
    const auto status = process.WaitExit(std::chrono::seconds(20));
    return {status.value_or(-1), process.RemainingOutput(), process.ErrorOutput()};
}

} // namespace simtest
