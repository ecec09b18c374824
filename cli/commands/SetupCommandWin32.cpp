// setup on Windows: the system gives every user the board's port, so there is nothing to do.
#include "commands/SetupCommand.h"

CommandOutcome RunSetup(const Options& /*options*/, std::ostream& out) {
    out << "Nothing to set up on Windows: the system installs the board's USB serial driver and "
           "gives its COM port to every user. Name the port with --port COM<n> "
           "(ostrum-flash ports lists them)."
        << std::endl;
    CommandOutcome outcome;
    outcome.ownEnding.emplace(); // the words above are all it has to say
    return outcome;
}
