#include "stop/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

StopSignals::StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    handle = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

StopSignals::~StopSignals() {
    if (handle >= 0) {
        close(handle);
    }
}

bool StopSignals::Usable() const {
    return handle >= 0;
}

bool StopSignals::Arrived() {
    signalfd_siginfo info{};
    return read(handle, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}
