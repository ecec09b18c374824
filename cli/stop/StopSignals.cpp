// What both systems do with a signal once it is on an ordinary thread.
#include "stop/StopSignals.h"

void StopSignals::Deliver(int signal) {
    count.fetch_add(1);
    handler(signal);
}
