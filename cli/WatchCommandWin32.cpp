// watch needs inotify, which Windows does not have.
#include "WatchCommand.h"

#include "CommandOutcome.h"

int RunWatch(const Options&, std::ostream&, std::ostream& err) {
    err << "ostrum-flash: watch is not supported on Windows; run program after each build"
        << std::endl;
    return static_cast<int>(ExitCode::UsageOrFile);
}
