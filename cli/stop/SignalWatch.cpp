// The signals arrive on a descriptor that a thread of its own reads.
#include "stop/SignalWatch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace {

class SignalFdWatch final : public SignalWatch {
public:
    SignalFdWatch(int signals, int wake) : signals(signals), wake(wake) {
        thread = std::thread([this] { Serve(); });
    }
    // The signals stay blocked until the process ends: one that came now would otherwise end
    // it before it has said how the command ended.
    ~SignalFdWatch() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake, &one, sizeof one);
        thread.join();
        close(signals);
        close(wake);
    }
    SignalFdWatch(const SignalFdWatch&) = delete;
    SignalFdWatch& operator=(const SignalFdWatch&) = delete;

private:
    void Serve() {
        pollfd fds[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
        while (poll(fds, 2, -1) >= 0 || errno == EINTR) {
            if (fds[1].revents != 0) {
                return;
            }
            signalfd_siginfo info{};
            if (fds[0].revents != 0 && read(signals, &info, sizeof info) == sizeof info) {
                SignalArrived(static_cast<int>(info.ssi_signo));
            }
        }
    }

    int signals;
    int wake;
    std::thread thread;
};

} // namespace

// Blocked in this thread before any other starts, so every thread the command starts inherits
// the block and the descriptor is the only place the signals go.
std::unique_ptr<SignalWatch> WatchStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &set, &before);
    const int signals = signalfd(-1, &set, SFD_CLOEXEC);
    const int wake = eventfd(0, EFD_CLOEXEC);
    if (signals >= 0 && wake >= 0) {
        return std::make_unique<SignalFdWatch>(signals, wake);
    }
    for (int fd : {signals, wake}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return nullptr;
}
