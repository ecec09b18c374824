/*
 * Decides which boards a command runs on. The --port arguments are resolved, or every board
 * present is taken with --all. With neither, the board comes from the environment variable, or
 * from the default choice that port discovery makes. Each board carries its name, its device and
 * its USB serial number, if it has one. Failures come back in the choice rather than being thrown,
 * and a duplicate device is refused.
 */
#include "fleet/BoardChoice.h"

#include "Serial/PortNames.h"
#include "output/FailureText.h"
#include "ports/PortDiscovery.h"
#include "ports/SysfsTty.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::string kChooseStep = "choose the board";

// Takes the serial number from the tty's USB details. A port that is not USB gives an empty
// string.
std::string SerialNumberOf(const std::string& device) {
    const std::optional<UsbDetails> usb = TtyUsbDetails(TtyNameOf(device));
    return usb ? usb->serialNumber : "";
}

FleetBoard BoardOf(const std::string& name, const std::string& device) {
    return {name, device, SerialNumberOf(device)};
}

// Each argument is normalized to a port name and then resolved to its device. The order of the
// --port options is kept.
std::vector<FleetBoard> NamedBoards(const std::vector<std::string>& ports) {
    std::vector<FleetBoard> boards;
    for (const std::string& port : ports) {
        const std::string name = PortNameFromArgument(port);
        boards.push_back(BoardOf(name, serial::ResolveDeviceName(name)));
    }
    return boards;
}

// Boards named by a udev rule are preferred. Only when there are none is every board-like
// candidate taken.
std::vector<FleetBoard> BoardsPresent() {
    std::vector<BoardCandidate> found = FindBoardsNamedByRule();
    if (found.empty()) {
        found = FindBoardCandidates();
    }
    std::vector<FleetBoard> boards;
    for (const BoardCandidate& candidate : found) {
        boards.push_back(BoardOf(candidate.name, candidate.device));
    }
    return boards;
}

Failure NoBoardFound() {
    return Failure{ExitCode::PortUnavailable, kChooseStep, 0,
                   "no board found: " + NoBoardsPresentText() +
                       "; plug the board in, or name its port with --port"};
}

// For example: "using <port>, <description>, the only board-like port present". Each part after
// the port is added only when its condition holds.
std::string DefaultNote(const BoardCandidate& only) {
    return "using " + PortDisplayName(only.name, only.device) +
           (only.description.empty() ? "" : ", " + only.description) +
           (only.namedByRule ? "" : ", the only board-like port present") +
           (only.unknownUsb ? "; no udev rule names it the board (ostrum-flash setup)" : "");
}

// There are three outcomes. One board found gives that board with a note. No choices gives
// NoBoardFound. Several choices give a usage failure that lists them all.
BoardChoice TheDefaultBoard() {
    const DefaultPort found = ChooseDefaultPort();
    if (found.board) {
        return {{BoardOf(found.board->name, found.board->device)},
                std::nullopt,
                DefaultNote(*found.board)};
    }
    if (found.choices.empty()) {
        return {{}, NoBoardFound(), ""};
    }
    std::string list;
    for (const BoardCandidate& candidate : found.choices) {
        list += (list.empty() ? "" : ", ") + PortDisplayName(candidate.name, candidate.device);
    }
    // The first choice's namedByRule flag picks the wording for the whole list.
    const bool named = found.choices.front().namedByRule;
    return {{},
            UsageFailure(kChooseStep, std::string(named ? "udev rules name several boards: "
                                                        : "several ports may be the board: ") +
                                          list +
                                          "; choose one with --port, or take all with --all"),
            ""};
}

// Two names for one device would have the second run find its port busy.
std::optional<Failure> NamedTwice(const std::vector<FleetBoard>& boards) {
    // Every pair is compared once by canonical device, so two names for one device are caught. The
    // first clash in order is reported, earlier board first.
    for (std::size_t i = 0; i < boards.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (CanonicalDevice(boards[i].device) == CanonicalDevice(boards[j].device)) {
                return UsageFailure(kChooseStep,
                                    PortDisplayName(boards[j].name, boards[j].device) + " and " +
                                        PortDisplayName(boards[i].name, boards[i].device) +
                                        " are the same board; give each board once");
            }
        }
    }
    return std::nullopt;
}

// The one board OSTRUM_PORT names, as if it had been given with --port.
BoardChoice TheBoardOfTheEnvironment(const std::string& port) {
    // The variable's value is checked like a --port argument, and a problem is a usage failure.
    const std::string problem = PortArgumentProblem(port, kPortVariable);
    if (!problem.empty()) {
        return {{}, UsageFailure(kChooseStep, problem), ""};
    }
    BoardChoice choice{NamedBoards({port}), std::nullopt, ""};
    // NamedBoards of one port gives exactly one board, so front() is valid.
    const FleetBoard& board = choice.boards.front();
    choice.defaultNote =
        "using " + PortDisplayName(board.name, board.device) + ", from " + kPortVariable;
    return choice;
}

} // namespace

bool RunsOnFleet(const PortSelection& selection) {
    // A single --port runs as a plain command, not as a fleet.
    return selection.allBoards || selection.ports.size() > 1;
}

BoardChoice ChooseBoards(const PortSelection& selection) {
    // With neither --port nor --all, the environment variable is used before the default choice.
    if (!selection.allBoards && selection.ports.empty()) {
        const std::optional<std::string> named = PortFromEnvironment();
        return named ? TheBoardOfTheEnvironment(*named) : TheDefaultBoard();
    }
    BoardChoice choice;
    choice.boards = selection.allBoards ? BoardsPresent() : NamedBoards(selection.ports);
    // An empty list is NoBoardFound. Otherwise the only failure checked is a device named twice.
    choice.failure = choice.boards.empty() ? NoBoardFound() : NamedTwice(choice.boards);
    return choice;
}

// For example, "out/flash.bin" with board "/dev/ttyACM0" gives "out/flash-ttyACM0.bin". A name
// such as "/dev/serial/by-id/x" loses "/dev/" and becomes "serial-by-id-x", so its slashes make no
// folders.
std::string BoardFileName(const std::string& file, const FleetBoard& board) {
    std::string label = board.name;
    if (label.rfind("/dev/", 0) == 0) {
        label.erase(0, 5);
    }
    std::replace(label.begin(), label.end(), '/', '-');
    const fs::path path(file);
    const std::string stem = path.stem().string();
    return (path.parent_path() / (stem + "-" + label + path.extension().string())).string();
}
