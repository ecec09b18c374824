// The board must answer within the bridge's read time-out (60 ms for a status answer), as the
// real bridge does: its firmware never waits for a processor. A thread that serves a virtual
// board on a busy machine (builds and tests beside it) can wait longer than that for its turn,
// and the tool then reads a late answer as none. So each serving thread asks for a priority
// above the ordinary threads': the lowest real-time one where the system allows it (root, or an
// RLIMIT_RTPRIO), else a raised nice value (RLIMIT_NICE), else it runs as it is. It only waits
// in poll between packets, so it takes no more processor time than before, only sooner.
#pragma once

namespace sim {

// For the calling thread.
void RaiseServingPriority();

} // namespace sim
