/*
 * Gives each Command its name as a word, such as "program" for Program; a value outside the listed
 * ones falls through the switch to "unknown".
 */
#include "core/Options.h"

const char* CommandName(Command command) {
    switch (command) {
    case Command::Program:
        return "program";
    case Command::Verify:
        return "verify";
    case Command::Read:
        return "read";
    case Command::Erase:
        return "erase";
    case Command::Info:
        return "info";
    case Command::Convert:
        return "convert";
    case Command::Ports:
        return "ports";
    case Command::Setup:
        return "setup";
    case Command::Watch:
        return "watch";
    }
    return "unknown";
}
