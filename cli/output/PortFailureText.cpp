// A port that could not be opened, in words: absent, busy (and by whom), not permitted (and who
// may), not a serial port, or a server or network that failed.
#include "Serial/NetworkPortName.h"
#include "Serial/Serial.h"
#include "output/CauseText.h"
#include "output/FailureText.h"
#include "ports/PortHolder.h"

#include <cerrno>

namespace {

// A port on another machine: what its server or the network did, by host and port.
std::string NetworkPortText(const serial::NetworkPortName& name, ResultCause cause) {
    const std::string at = serial::HostAndPort(name);
    // On a network port, a serial-layer timeout is read as the server not confirming the line
    // settings. It is checked before the other serial-port and engine codes, which get generic
    // wording.
    if (cause.source == ResultSource::SerialPort && cause.code == CSerial::ERROR_TIMEOUT) {
        return "the server at " + at + " did not confirm the line settings in time";
    }
    if (cause.source != ResultSource::System) {
        return at + " cannot be used: " +
               (cause.source == ResultSource::SerialPort ? SerialPortText(cause.code)
                                                         : EngineText(cause.code));
    }
    // System codes are sorted into the network failures below. A code with no class (None) leaves
    // the switch and gets the generic wording with the system's own text.
    switch (serial::ClassifyNetworkFailure(cause.code)) {
    case serial::NetworkFailure::NameNotFound:
        return "the host " + name.host + " is not known: its name could not be looked up";
    case serial::NetworkFailure::Refused:
        return "nothing listens at " + at +
               " (connection refused): is ser2net running there, and is this the board's port?";
    case serial::NetworkFailure::TimedOut:
        return at + " did not answer the connection in time: is the machine on, and does a "
                    "firewall let the port through?";
    case serial::NetworkFailure::Unreachable:
        return at + " cannot be reached: " + SystemText(cause.code);
    case serial::NetworkFailure::NotRfc2217:
        return "the server at " + at +
               " does not speak RFC 2217 (the Telnet COM-PORT option); for a raw TCP port "
               "(a ser2net tcp accepter) use socket://" +
               at;
    case serial::NetworkFailure::ConnectionLost:
        return "the server at " + at +
               " closed the connection: is the board's port there in use by another client, or "
               "absent?";
    case serial::NetworkFailure::None:
        break;
    }
    return at + " cannot be used: " + SystemText(cause.code);
}

// Names the program that holds the port when /proc shows it.
std::string BusyText(const std::string& port, const std::string& device) {
    // When no holder is found, the message names the usual programs instead.
    const std::optional<PortHolder> holder = FindPortHolder(device);
    if (!holder) {
        return port + " is busy: another program holds it open (a serial terminal, ModemManager, "
                      "another ostrum-flash or ostrum-config); close it and try again";
    }
    const std::string who = holder->name + " (pid " + std::to_string(holder->pid) + ")";
    // ModemManager is told apart from other holders: the advice is to wait and install the udev
    // rule, not to close the program.
    if (IsModemManager(*holder)) {
        return port + " is busy: " + who +
               " holds it open: it probes every new CDC-ACM device with AT commands for a few "
               "seconds; try again in a moment, and keep it away from the board for good with "
               "the udev rule that `ostrum-flash setup` makes";
    }
    return port + " is busy: " + who + " holds it open; close it and try again";
}

// Who may open the device, as the file system says, and how the user can be one of them.
std::string PermissionText(const std::string& device) {
    // The texts returned here start with ": " because PortFailure appends them right after "not
    // permitted to open <port>".
    const std::string rule = "give the board to the user at the desk with the udev rule that "
                             "`ostrum-flash setup` makes";
    const std::optional<DeviceAccess> access = FindDeviceAccess(device);
    if (!access) {
        return ": this user may not use it; " + rule;
    }
    const std::string owned = ": it belongs to " + access->owner + " and the " + access->group +
                              " group (" + access->mode + ")";
    // When the group lacks access as well, joining it would not help, so only the udev rule is
    // offered.
    if (!access->groupMayUse) {
        return owned + ", and only " + access->owner + " may use it; " + rule;
    }
    return owned + "; join the group (sudo usermod -aG " + access->group +
           " $USER, then log in again), or " + rule;
}

} // namespace

// Every path returns a PortUnavailable failure carrying the cause's code. The message is chosen by
// checks in this order: network port name, non-system source, permission error, a fresh probe of
// the device, then the system error number.
Failure PortFailure(const std::string& step, const std::string& portName, const std::string& device,
                    ResultCause cause) {
    // Both names are shown as "name (device)" when they differ; the device alone is shown when the
    // port is named by its device path.
    const std::string port = portName == device ? device : portName + " (" + device + ")";
    const std::uint32_t code = cause.code;
    Failure failure{ExitCode::PortUnavailable, step, code, ""};
    // A name that parses as a network port is worded by NetworkPortText, whatever the cause,
    // before any local device checks.
    if (const auto network = serial::ParseNetworkPortName(portName)) {
        failure.reason = NetworkPortText(*network, cause);
        return failure;
    }
    if (cause.source != ResultSource::System) {
        failure.reason =
            port + " cannot be used: " +
            (cause.source == ResultSource::SerialPort ? SerialPortText(code) : EngineText(code));
        return failure;
    }
    if (code == EACCES || code == EPERM) {
        failure.reason = "not permitted to open " + port + PermissionText(device);
        return failure;
    }
    // The device is probed again. A verdict of absent or busy overrides the error number from the
    // failed open; any other result leaves the choice to that number below.
    switch (CSerial::ProbePort(device.c_str())) {
    case 1:
        failure.reason = port + " is absent: no such device; is the board plugged in? "
                                "`ostrum-flash ports` lists the ports present";
        return failure;
    case 2:
        failure.reason = BusyText(port, device);
        return failure;
    default:
        break;
    }
    // ENOENT gives the shorter absent message, and EBUSY and EAGAIN count as busy. Any other
    // system error is reported with the system's text.
    if (code == ENOENT) {
        failure.reason = port + " is absent: no such device; is the board plugged in?";
    } else if (code == EBUSY || code == EAGAIN) {
        failure.reason = BusyText(port, device);
    } else {
        failure.reason = port + " cannot be used as a serial port: " + SystemText(code);
    }
    return failure;
}
