#include "output/FailureText.h"

#include "output/Formatting.h"
#include "ports/PortHolder.h"
#include "ResultCodes.h"
#include "Serial/NetworkPortName.h"
#include "Serial/Serial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

std::string SystemText(std::uint32_t code) {
    return std::strerror(static_cast<int>(code));
}

std::string ByteText(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

bool PortVanished(std::uint32_t code) {
    return code == EIO || code == ENXIO || code == ENODEV || code == EPIPE;
}

std::string CountWord(std::size_t count) {
    static const char* const kWords[] = {"none", "one", "two",   "three", "four",
                                         "five", "six", "seven", "eight", "nine"};
    return count < std::size(kWords) ? kWords[count] : std::to_string(count);
}

// "M45PE10 (20 40 11), AT45DB021 (1F 23 00), ..."
std::string SupportedChipsText() {
    std::string text;
    for (const FlashIdentity& chip : SupportedFlashChips()) {
        text += (text.empty() ? "" : ", ") + std::string(chip.name) + " (" +
                IdentityBytesText(chip.identity) + ")";
    }
    return text;
}

std::string EngineText(std::uint32_t code) {
    switch (code) {
    case result::kBadResponse:
        return "the board did not answer, or answered wrongly; check that this port is the "
               "Ostrum V2 board's bridge and that the board is powered";
    case result::kFlashStayedBusy:
        return "the flash stayed busy: it never reported ready after an erase or a program; the "
               "chip may be damaged or write-protected";
    case result::kPageOverflow:
        return "more data than one flash page was sent";
    case result::kPortNotOpen:
        return "the port was not open; nothing was sent";
    case result::kFlashUnsupported:
        return "the flash chip is not supported";
    default:
        return "the flash differs from the file";
    }
}

// Answers that passed their check before a bad one, from which on the board is taken to be
// there and the link to have worked: the fault lies with the moment, not the port.
constexpr std::uint64_t kWorkingLink = 100;

// A bad answer the link recorded: late or cut short, or wrong; and advice that fits the moment.
std::string AnswerText(const AnswerRecord& answer) {
    std::string text;
    const std::string within = " within " + std::to_string(answer.waitedMs) + " ms";
    if (answer.received == 0) {
        text = "the board did not answer in time: no byte of its " +
               FormatCount(answer.expected) + "-byte answer came" + within;
    } else if (answer.CutShort()) {
        text = "the board's answer came late or cut short: " + FormatCount(answer.received) +
               " of " + FormatCount(answer.expected) + " bytes" + within;
    } else {
        text = "the board answered wrongly: its " + FormatCount(answer.expected) +
               "-byte answer did not say the command was done";
    }
    if (answer.goodAnswers >= kWorkingLink) {
        return text + ", after " + FormatCount(answer.goodAnswers) +
               " good answers; the link worked until then, so a loaded machine, a loose cable or "
               "a board reset is likelier than a wrong port: run the command again";
    }
    return text + "; check that this port is the Ostrum V2 board's bridge and that the board is "
                  "powered";
}

std::string SerialPortText(std::uint32_t code) {
    switch (code) {
    case CSerial::ERROR_TIMEOUT:
        return "the board did not answer in time";
    case CSerial::ERROR_INVALID_HANDLE:
        return "the port was closed during the exchange; was the board unplugged or reset?";
    case CSerial::ERROR_ALREADY_INITIALIZED:
        return "the port is already open";
    default:
        return "the serial port refused the operation (code " + std::to_string(code) + ")";
    }
}

std::string SystemFailureText(std::uint32_t code) {
    if (serial::ClassifyNetworkFailure(code) == serial::NetworkFailure::ConnectionLost) {
        return "the connection to the board's server was lost (" + SystemText(code) +
               "): the server stopped, or the network between went away";
    }
    if (PortVanished(code)) {
        return "the board hung up: its port went away (" + SystemText(code) +
               "); was it unplugged or reset?";
    }
    return "the serial port failed: " + SystemText(code);
}

// A port on another machine: what its server or the network did, by host and port.
std::string NetworkPortText(const serial::NetworkPortName& name, ResultCause cause) {
    const std::string at = serial::HostAndPort(name);
    if (cause.source == ResultSource::SerialPort && cause.code == CSerial::ERROR_TIMEOUT) {
        return "the server at " + at + " did not confirm the line settings in time";
    }
    if (cause.source != ResultSource::System) {
        return at + " cannot be used: " + (cause.source == ResultSource::SerialPort
                                               ? SerialPortText(cause.code)
                                               : EngineText(cause.code));
    }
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
               "(a ser2net tcp accepter) use socket://" + at;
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
    const std::optional<PortHolder> holder = FindPortHolder(device);
    if (!holder) {
        return port + " is busy: another program holds it open (a serial terminal, ModemManager, "
                      "another ostrum-flash or ostrum-config); close it and try again";
    }
    const std::string who = holder->name + " (pid " + std::to_string(holder->pid) + ")";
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
    const std::string rule = "give the board to the user at the desk with the udev rule that "
                             "`ostrum-flash setup` makes";
    const std::optional<DeviceAccess> access = FindDeviceAccess(device);
    if (!access) {
        return ": this user may not use it; " + rule;
    }
    const std::string owned = ": it belongs to " + access->owner + " and the " + access->group +
                              " group (" + access->mode + ")";
    if (!access->groupMayUse) {
        return owned + ", and only " + access->owner + " may use it; " + rule;
    }
    return owned + "; join the group (sudo usermod -aG " + access->group +
           " $USER, then log in again), or " + rule;
}

} // namespace

Failure PortFailure(const std::string& step, const std::string& portName, const std::string& device,
                    ResultCause cause) {
    const std::string port = portName == device ? device : portName + " (" + device + ")";
    const std::uint32_t code = cause.code;
    Failure failure{ExitCode::PortUnavailable, step, code, ""};
    if (const auto network = serial::ParseNetworkPortName(portName)) {
        failure.reason = NetworkPortText(*network, cause);
        return failure;
    }
    if (cause.source != ResultSource::System) {
        failure.reason = port + " cannot be used: " + (cause.source == ResultSource::SerialPort
                                                           ? SerialPortText(code)
                                                           : EngineText(code));
        return failure;
    }
    if (code == EACCES || code == EPERM) {
        failure.reason = "not permitted to open " + port + PermissionText(device);
        return failure;
    }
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
    if (code == ENOENT) {
        failure.reason = port + " is absent: no such device; is the board plugged in?";
    } else if (code == EBUSY || code == EAGAIN) {
        failure.reason = BusyText(port, device);
    } else {
        failure.reason = port + " cannot be used as a serial port: " + SystemText(code);
    }
    return failure;
}

Failure BoardFailure(const std::string& step, ResultCause cause) {
    Failure failure{ExitCode::BoardOrFlash, step, cause.code, ""};
    switch (cause.source) {
    case ResultSource::Engine:
        failure.reason = cause.code == result::kBadResponse && cause.answer
                             ? AnswerText(*cause.answer)
                             : EngineText(cause.code);
        break;
    case ResultSource::SerialPort:
        failure.reason = SerialPortText(cause.code);
        break;
    case ResultSource::System:
    case ResultSource::None:
        failure.reason = SystemFailureText(cause.code);
        break;
    }
    return failure;
}

Failure UnsupportedChipFailure(const std::string& step, const FlashIdentification& identification) {
    const std::uint32_t identity = identification.identity;
    Failure failure{ExitCode::BoardOrFlash, step, result::kFlashUnsupported, ""};
    if (identity == 0 || identity == 0xFFFFFF) {
        failure.reason = "the flash chip did not answer its identity read (identity bytes " +
                         IdentityBytesText(identity) +
                         "); the chip may be missing, or the board did not pass the read on";
    } else {
        failure.reason = "the flash chip is not one of the supported " +
                         CountWord(SupportedFlashChips().size()) + ": its identity bytes are " +
                         IdentityBytesText(identity) +
                         "; supported are " + SupportedChipsText();
    }
    return failure;
}

Failure FileFailure(const std::string& step, const std::string& path, std::uint32_t code) {
    return {ExitCode::UsageOrFile, step, code, path + ": " + SystemText(code)};
}

Failure DiffersFailure(const std::string& step, const std::string& path,
                       const FlashMismatch& mismatch, std::uint32_t code) {
    return {ExitCode::FlashDiffers, step, code,
            "the flash differs from " + path + " at address " + FormatAddress(mismatch.address) +
                " (file " + ByteText(mismatch.fileByte) + ", flash " +
                ByteText(mismatch.flashByte) + ")"};
}

Failure UsageFailure(const std::string& step, const std::string& reason) {
    return {ExitCode::UsageOrFile, step, 0, reason};
}

std::string FailureLine(const std::string& command, const Failure& failure) {
    return "ostrum-flash: " + command + " failed: " + failure.reason + " [step: " + failure.step +
           ", result " + FormatResultCode(failure.resultCode) + "]";
}
