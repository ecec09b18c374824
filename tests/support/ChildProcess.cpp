/*
 * Runs a program in a forked child with standard output and standard error on pipes and standard
 * input on /dev/null. RunChild builds the argv and environment arrays before fork, so the child
 * only redirects, optionally drops to another user and calls execve. Collect then reads both pipes
 * until they close or the deadline passes. Between reads, SignalSender tests the standard error
 * gathered so far against the next cue and signals the child when it holds. After that the child
 * is killed if it ran late, reaped, and its exit code or terminating signal recorded with the time
 * taken.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// An entry's name is the text before its first '='. Entries whose name is overridden are left out
// and the override is appended. With PATH=/bin in the environment and an override PATH to /x, only
// PATH=/x remains, at the end.
std::vector<std::string> Environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (overrides.count(text.substr(0, text.find('='))) == 0) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers point into `strings`, which must stay alive and unresized until execve. The final
// null is the end marker execve needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

[[noreturn]] void ExecChild(int out, int err, const ChildOptions& options, char** argv,
                            char** envp) {
    // The pipe ends were made with O_CLOEXEC, but the copies dup2 makes on descriptors 1 and 2 are
    // not. The originals close at exec and only standard output and error stay open to the parent.
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    if (options.runAsUser) {
        const passwd* user = getpwuid(*options.runAsUser);
        const gid_t group = user ? user->pw_gid : *options.runAsUser;
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*options.runAsUser) != 0) {
            // Exit 126 when the user cannot be dropped to, and 127 below when execve returns. The
            // parent sees both as exitCode.
            _exit(126);
        }
    }
    execve(argv[0], argv, envp);
    _exit(127);
}

// Sends the child its signals as their cues come.
class SignalSender {
public:
    SignalSender(pid_t child, const std::vector<SignalOnCue>& signals)
        : child(child), signals(signals) {}

    // Sends every consecutive signal whose cue now holds, so several may go out in one call. It
    // stops at the first cue that does not hold, so a later cue is not tried before it.
    void Look(const std::string& err) {
        while (next < signals.size() && signals[next].when(err)) {
            kill(child, signals[next].signal);
            ++next;
        }
    }
    // How long poll may wait: -1 (for output) when no signal is left to send.
    int WaitMs() const { return next < signals.size() ? 10 : -1; }

private:
    pid_t child;
    // A reference to the caller's list, which must outlive the sender.
    const std::vector<SignalOnCue>& signals;
    std::size_t next = 0;
};

// Reads both pipes until the child closes them or the deadline passes; true when it passed.
bool Collect(int outPipe, int errPipe, Clock::time_point deadline, SignalSender& sender,
             ChildResult& run) {
    pollfd fds[2] = {{outPipe, POLLIN, 0}, {errPipe, POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    bool late = false;
    // A pipe leaves `open` at end of file or on a read error. Its fd is set to -1, which poll
    // ignores.
    for (int open = 2; open > 0;) {
        sender.Look(run.err);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // At or past the deadline the loop stops with `late` set. Pipes still open are closed
        // below.
        if (left.count() <= 0) {
            late = true;
            break;
        }
        const int signalDue = sender.WaitMs();
        // While a signal is pending, poll wakes every 10 ms, or sooner at the deadline, so the
        // cues are checked even when no output arrives.
        const int wait = signalDue < 0 ? static_cast<int>(left.count())
                                       : std::min(signalDue, static_cast<int>(left.count()));
        // A timeout or a failed poll, an interrupted call for example, just goes round again to
        // recheck the cues and the deadline.
        if (poll(fds, 2, wait) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    return late;
}

} // namespace

ChildResult RunChild(const std::vector<std::string>& arguments, const ChildOptions& options) {
    std::vector<std::string> argvStrings = arguments;
    std::vector<std::string> envStrings = Environment(options.env);
    std::vector<char*> argv = Pointers(argvStrings);
    std::vector<char*> envp = Pointers(envStrings);

    ChildResult run;
    int outPipe[2];
    int errPipe[2];
    // A pipe failure returns at once with exitCode -1 and the reason in err; no child is started.
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        run.err = "no pipe for the child's standard output";
        return run;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        run.err = "no pipe for the child's standard error";
        return run;
    }
    // The timeout is counted from just before fork, not from when reading starts.
    const auto started = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        ExecChild(outPipe[1], errPipe[1], options, argv.data(), envp.data());
    }
    // The parent must drop its copies of the write ends, or the pipes would never reach end of
    // file while the parent holds them.
    close(outPipe[1]);
    close(errPipe[1]);

    SignalSender sender(child, options.signals);
    run.timedOut = Collect(outPipe[0], errPipe[0],
                           started + std::chrono::seconds(options.timeoutSeconds), sender, run);
    if (run.timedOut) {
        // A late child is killed so that the waitpid below returns.
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

// Splits at '\n'. A trailing newline adds no empty last line, "a\n\nb" gives "a", "", "b", and
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace testsupport
