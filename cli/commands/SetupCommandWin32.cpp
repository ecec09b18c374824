// setup on Windows: the system gives every user the board's port, so there is nothing to do.
#include "commands/SetupCommand.h"

int RunSetup(const Options& /*options*/, std::ostream& out, std::ostream& /*err*/) {
    out << "Nothing to set up on Windows: the system installs the board's USB serial driver and "
           "gives its COM port to every user. Name the port with --port COM<n> "
           "(ostrum-flash ports lists them)."
        << std::endl;
    return 0;
}
