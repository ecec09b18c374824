/*
 * Ignores SIGPIPE, so a write to a closed pipe fails instead of ending the process.
 */
#include "output/ClosedReader.h"

#include <csignal>

void KeepRunningPastAClosedReader() {
    std::signal(SIGPIPE, SIG_IGN);
}
