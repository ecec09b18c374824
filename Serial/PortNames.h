// How a port name becomes a device path on this machine.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace serial {

// The directory where COM<n> entries (normally symbolic links) map port numbers to devices by
// hand: $OSTRUM_PORT_DIR when set, else $XDG_CONFIG_HOME/ostrum/ports, else
// ~/.config/ostrum/ports. The virtual board registers itself there.
std::filesystem::path PortDirectory();

// Resolves a name as the board link builds it ("\\.\COM7") or as a user types it ("COM7",
// "/dev/ttyACM0", "\\.\/dev/ttyACM0"):
//   1. an absolute path is used as it stands;
//   2. COM<n> with an entry in PortDirectory() is what that entry names;
//   3. COM1-16 are /dev/ttyACM0-15, COM17-32 /dev/ttyUSB0-15, COM33-100 /dev/ttyS0-67.
// Anything else comes back unchanged (and will not open).
std::string ResolveDeviceName(std::string_view name);

// Whether a name can lead to a port here (network names aside): on Linux an absolute path, or
// COM1-COM100, or COM101-COM256 when the port directory maps it, each also after "\\.\"; on
// Windows COM1-COM256 or any name in the device namespace. "foo" and "COM0" cannot.
bool CanBePortName(std::string_view name);

// Those forms in words, for a usage message.
std::string PortNameForms();

} // namespace serial
