// Which COM names lead to devices on this machine, and which of them looks like a board.
// ListPorts, the board searches, PortDisplayName and the words below are each system's own
// (PortDiscovery.cpp, PortDiscoveryWin32.cpp); the rest is shared (PortChoice.cpp).
#pragma once

#include "ports/SysfsTty.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct PortEntry {
    std::string comName;     // "COM9"
    std::string device;      // what the name resolves to
    bool registered = false; // an entry in the port directory maps it
    std::string driver;      // "cdc_acm", "serial8250", "pseudo-terminal", ...
    std::optional<UsbDetails> usb;
    std::string ruleLink; // "/dev/ostrum-<serial>" when a board's udev rule names the device
};

// Every COM name (COM1-COM100 and any registered in the port directory) whose device is present,
// in number order. A fixed-table serial port (/dev/ttyS*) counts only when the kernel found a
// UART behind it.
std::vector<PortEntry> ListPorts();

struct BoardCandidate {
    std::string name;   // the COM name when one leads there, else the device path
    std::string device; // the device path
    std::string description;
    bool namedByRule = false; // a board whose udev rule (ostrum-flash setup) gives it a name
    bool unknownUsb = false;  // a USB device no rule names: it may be something else
};

// The devices that may be the board: CDC-ACM devices (the board's bridge is one) and devices
// that a COM name registered in the port directory leads to, one entry per device. A registered
// pseudo-terminal counts only when the registration is newer than the terminal, so that a stale
// entry never leads to some other program's terminal.
std::vector<BoardCandidate> FindBoardCandidates();

// The boards that their udev rule names /dev/ostrum-*, one entry per device present, in the
// order of those names.
std::vector<BoardCandidate> FindBoardsNamedByRule();

// The name udev gives a board whose rule ostrum-flash setup wrote: /dev/ostrum-<serial>.
constexpr const char* kRuleLinkPrefix = "ostrum-";

struct DefaultPort {
    std::optional<BoardCandidate> board;
    std::vector<BoardCandidate> choices; // when it cannot be told: all of them (may be empty)
};

// The port a command uses when none is named: the one board a udev rule names, else the one
// board-like port present.
DefaultPort ChooseDefaultPort();

// The device a name leads to, links followed; the name as it stands where it leads nowhere.
std::filesystem::path CanonicalDevice(const std::string& device);

// "COM7" for "7"; anything else as it stands.
std::string PortNameFromArgument(const std::string& argument);

// Why a port as the user gave it (--port, OSTRUM_PORT) cannot name a port, in a sentence that
// calls it `label`; empty when it can.
std::string PortArgumentProblem(const std::string& argument, const std::string& label);

// The environment variable a farm or a CI job names the board's port in, for a command given
// neither --port nor --all (as esptool reads ESPTOOL_PORT).
constexpr const char* kPortVariable = "OSTRUM_PORT";

// OSTRUM_PORT's value; nullopt when it is unset or empty.
std::optional<std::string> PortFromEnvironment();

// "COM7 (/dev/ttyACM6)", or the path alone when the name is the path (on Windows the name
// alone when it is the system's own).
std::string PortDisplayName(const std::string& name, const std::string& device);

// What is known of a port, in one line: "USB 0483:5740 maker product, cdc_acm, registered".
std::string PortDetails(const PortEntry& port);

// What a search that found no board looked for, in this system's words, for "no board found:
// ...": the boards a udev rule names (where the system has udev), the CDC-ACM devices and the
// registered COM names.
std::string NoBoardsPresentText();
// What ports says when it finds none, and the note it ends its list with (may be empty).
std::string NoPortsLine();
std::string PortsNote();
// The help's words for this system: how PORT is given and which board is taken without it (a
// paragraph), what --all takes, and what setup does.
std::string PortHelp();
std::string AllBoardsHelp();
std::string SetupHelp();
