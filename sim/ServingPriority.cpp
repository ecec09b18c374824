#include "ServingPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace sim {
namespace {
// Above ordinary threads, below every real-time thread the system runs for itself.
constexpr int RealTimePriority = 1;
constexpr int RaisedNice = -10;
} // namespace

void RaiseServingPriority() {
    sched_param param{};
    param.sched_priority = RealTimePriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
        return;
    }
    // Refused: a nice value for this thread alone (on Linux a thread id names one thread).
    [[maybe_unused]] const int ignored =
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), RaisedNice);
}

} // namespace sim
