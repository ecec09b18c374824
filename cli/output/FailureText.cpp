/*
 * Builds the plain-words Failure records and the final stderr line. Each cause is explained by
 * whose number it is: the engine's result codes, the serial class's codes, or system errno values.
 * A bad answer that the link recorded gets advice fitted to how much of it came and how long the
 * link had worked. It also fits whether the port names a network server or a local device. Port
 * loss and lost server connections also set linkLost.
 */
#include "output/FailureText.h"

#include "ResultCodes.h"
#include "Serial/NetworkPortName.h"
#include "Serial/Serial.h"
#include "output/CauseText.h"
#include "output/Formatting.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Two upper-case hex digits after "0x", so 10 reads "0x0A".
std::string ByteText(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// Errno values taken to mean the device behind the port went away.
bool PortVanished(std::uint32_t code) {
    return code == EIO || code == ENXIO || code == ENODEV || code == EPIPE;
}

// Counts below ten are spelled out; 12 stays "12".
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

// Answers that passed their check before a bad one, from which on the board is taken to be
// there and the link to have worked: the fault lies with the moment, not the port.
constexpr std::uint64_t kWorkingLink = 100;

// Telnet's IAC followed by SB, WILL, WONT, DO or DONT: a server's option negotiation.
bool IsTelnetNegotiation(const AnswerRecord& answer) {
    // Needs at least two bytes received before it looks at them.
    return answer.received >= 2 && answer.start[0] == 0xFF && answer.start[1] >= 0xFA &&
           answer.start[1] <= 0xFE;
}

// A bad answer the link recorded: late or cut short, or wrong; and advice that fits the moment
// and the port: a board on this machine, or one behind a server.
std::string AnswerText(const AnswerRecord& answer, const std::string& port) {
    // A port name that does not parse as a network name is treated as a local port, and `at` stays
    // empty.
    const std::optional<serial::NetworkPortName> network = serial::ParseNetworkPortName(port);
    const std::string at = network ? serial::HostAndPort(*network) : "";
    // A raw socket whose answer opens with Telnet negotiation is taken to be a Telnet server, and
    // the rfc2217 scheme is suggested instead of the usual advice.
    if (network && network->scheme == serial::NetworkScheme::RawSocket &&
        IsTelnetNegotiation(answer)) {
        return "the server at " + at +
               " speaks Telnet with the COM-PORT option (RFC 2217): its negotiation came where "
               "the board's answer should; use rfc2217://" +
               at;
    }
    std::string text;
    const std::string within = " within " + std::to_string(answer.waitedMs) + " ms";
    // No byte at all, some but fewer than expected, or all of them but wrong. For example, 2 of a
    // 4-byte answer within 500 ms reads "2 of 4 bytes within 500 ms".
    if (answer.received == 0) {
        text = "the board did not answer in time: no byte of its " + FormatCount(answer.expected) +
               "-byte answer came" + within;
    } else if (answer.CutShort()) {
        text = "the board's answer came late or cut short: " + FormatCount(answer.received) +
               " of " + FormatCount(answer.expected) + " bytes" + within;
    } else {
        text = "the board answered wrongly: its " + FormatCount(answer.expected) +
               "-byte answer did not say the command was done";
    }
    // At 100 or more good answers before the bad one, the link is taken to have worked, and the
    // advice is to retry instead of checking the port.
    if (answer.goodAnswers >= kWorkingLink) {
        const std::string likelier =
            network ? "a loaded machine or network, or the server at " + at +
                          " or the board behind it, is likelier than a wrong port"
                    : "a loaded machine, a loose cable or a board reset is likelier than a "
                      "wrong port";
        return text + ", after " + FormatCount(answer.goodAnswers) +
               " good answers; the link worked until then, so " + likelier +
               ": run the command again";
    }
    if (network) {
        return text + "; check that the server at " + at +
               " is the Ostrum V2 board's (ser2net, its line at 19200 8N1) and that the board is "
               "powered";
    }
    return text + "; check that this port is the Ostrum V2 board's bridge and that the board is "
                  "powered";
}

std::string SystemFailureText(std::uint32_t code) {
    // Checked before PortVanished, so a code the network classifier calls a lost connection gets
    // the server wording even if PortVanished would also match it.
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

} // namespace

std::string SystemText(std::uint32_t code) {
    return std::strerror(static_cast<int>(code));
}

// Any engine code not listed reads as the flash differing from the file.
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

// Unknown serial codes show their number, so they can still be told apart.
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

// Every board failure exits as BoardOrFlash. Only an engine bad-response cause that carries an
// answer record gets the detailed answer text; None is read as a system code.
Failure BoardFailure(const std::string& step, ResultCause cause, const std::string& port) {
    Failure failure{ExitCode::BoardOrFlash, step, cause.code, ""};
    switch (cause.source) {
    case ResultSource::Engine:
        failure.reason = cause.code == result::kBadResponse && cause.answer
                             ? AnswerText(*cause.answer, port)
                             : EngineText(cause.code);
        break;
    case ResultSource::SerialPort:
        failure.reason = SerialPortText(cause.code);
        // An invalid handle means the port was closed under the exchange, so the link counts as
        // lost.
        failure.linkLost = cause.code == CSerial::ERROR_INVALID_HANDLE;
        break;
    case ResultSource::System:
    case ResultSource::None:
        failure.reason = SystemFailureText(cause.code);
        failure.linkLost =
            serial::ClassifyNetworkFailure(cause.code) == serial::NetworkFailure::ConnectionLost ||
            PortVanished(cause.code);
        break;
    }
    return failure;
}

Failure UnsupportedChipFailure(const std::string& step, const FlashIdentification& identification) {
    const std::uint32_t identity = identification.identity;
    Failure failure{ExitCode::BoardOrFlash, step, result::kFlashUnsupported, ""};
    // All zeros or all ones means no chip drove the identity read, so no supported list is
    // offered.
    if (identity == 0 || identity == 0xFFFFFF) {
        failure.reason = "the flash chip did not answer its identity read (identity bytes " +
                         IdentityBytesText(identity) +
                         "); the chip may be missing, or the board did not pass the read on";
    } else {
        // With two supported chips this reads "not one of the supported two: ...".
        failure.reason = "the flash chip is not one of the supported " +
                         CountWord(SupportedFlashChips().size()) + ": its identity bytes are " +
                         IdentityBytesText(identity) + "; supported are " + SupportedChipsText();
    }
    return failure;
}

// File trouble shares its exit code with usage errors, and the errno is kept as the result code.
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

// Usage failures carry code 0, so FailureLine prints no result for them.
Failure UsageFailure(const std::string& step, const std::string& reason) {
    return {ExitCode::UsageOrFile, step, 0, reason};
}

// An empty step drops the whole bracket; a zero result code drops only its "result" part.
std::string FailureLine(const std::string& command, const Failure& failure) {
    const std::string line = "ostrum-flash: " + command + " failed: " + failure.reason;
    if (failure.step.empty()) {
        return line;
    }
    // A failure of the tool's own judgement (a file that does not decode, a choice of boards)
    // has no result code to give.
    const std::string result =
        failure.resultCode == 0 ? "" : ", result " + FormatResultCode(failure.resultCode);
    return line + " [step: " + failure.step + result + "]";
}
