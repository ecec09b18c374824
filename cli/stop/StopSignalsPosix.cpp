#include "stop/StopSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace {

void Post(int eventFd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(eventFd, &one, sizeof one);
}

void CloseAll(std::initializer_list<int> fds) {
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

} // namespace

struct StopSignals::Watch {
    int signals = -1; // the signalfd
    int arrived = -1; // an eventfd posted at the first signal and never read: the waitable
    int wake = -1;    // an eventfd that ends the thread
    std::thread thread;
};

StopSignals::StopSignals(Handler handler) : handler(std::move(handler)) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &set, &before);
    auto made = std::make_unique<Watch>();
    made->signals = signalfd(-1, &set, SFD_CLOEXEC);
    made->arrived = eventfd(0, EFD_CLOEXEC);
    made->wake = eventfd(0, EFD_CLOEXEC);
    if (made->signals < 0 || made->arrived < 0 || made->wake < 0) {
        CloseAll({made->signals, made->arrived, made->wake});
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    made->thread = std::thread([this, w = made.get()] {
        pollfd fds[2] = {{w->signals, POLLIN, 0}, {w->wake, POLLIN, 0}};
        while (poll(fds, 2, -1) >= 0 || errno == EINTR) {
            if (fds[1].revents != 0) {
                return;
            }
            signalfd_siginfo info{};
            if (fds[0].revents != 0 && read(w->signals, &info, sizeof info) == sizeof info) {
                Post(w->arrived);
                Deliver(static_cast<int>(info.ssi_signo));
            }
        }
    });
    watch = std::move(made);
}

// The signals stay blocked: one that came now would otherwise end the process before it has
// said how the command ended.
StopSignals::~StopSignals() {
    if (watch) {
        Post(watch->wake);
        watch->thread.join();
        CloseAll({watch->signals, watch->arrived, watch->wake});
    }
}

bool StopSignals::Usable() const {
    return watch != nullptr;
}

StopSignals::Handle StopSignals::Waitable() const {
    return watch ? watch->arrived : -1;
}
