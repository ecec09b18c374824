/*
 * Turns low-level error numbers and bridge result codes into Failure values, each holding an exit
 * code, the step, the raw code and a reason sentence. PortFailure first checks for a permission
 * error, then asks CSerial::ProbePort about the device, and only then reads the error number.
 * BoardFailure tests the engine's own result codes before the serial timeout and the errno-like
 * codes. FailureLine formats any Failure into the one-line stderr message.
 */
#include "FailureText.h"

#include "ChipCatalogue.h"
#include "Formatting.h"
#include "ResultCodes.h"
#include "Serial/Serial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string SystemText(std::uint32_t code) {
    return std::strerror(static_cast<int>(code));
}

std::string ByteText(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// Error numbers that count as the port vanishing under an open connection, plus CSerial's
// invalid-handle code.
bool PortVanished(std::uint32_t code) {
    return code == EIO || code == ENXIO || code == ENODEV || code == EPIPE ||
           code == CSerial::ERROR_INVALID_HANDLE;
}

} // namespace

Failure PortFailure(const std::string& step, const std::string& portName, const std::string& device,
                    std::uint32_t code) {
    // Shows both names only when they differ, for example "COM3 (/dev/ttyACM0)"; when they match,
    // the device alone is shown.
    const std::string port = portName == device ? device : portName + " (" + device + ")";
    Failure failure{ExitCode::PortUnavailable, step, code, ""};
    // Permission is handled before probing, and its reason names the dialout group as the remedy.
    if (code == EACCES || code == EPERM) {
        failure.reason = "not permitted to open " + port +
                         ": add yourself to the dialout group (sudo usermod -aG dialout $USER), "
                         "then log in again";
        return failure;
    }
    // A probe result of 1 is reported as absent and 2 as busy. Any other result falls through to
    // the wording based on the error number below.
    switch (CSerial::ProbePort(device.c_str())) {
    case 1:
        failure.reason = port + " is absent: no such device; is the board plugged in? "
                                "`ostrum-flash ports` lists the ports present";
        return failure;
    case 2:
        failure.reason = port + " is busy: another program holds it open (a serial terminal, "
                                "ModemManager, another ostrum-flash or ostrum-config); close it "
                                "and try again";
        return failure;
    default:
        break;
    }
    // Fallback on the open's own error number when the probe gave no verdict.
    if (code == ENOENT) {
        failure.reason = port + " is absent: no such device; is the board plugged in?";
    } else if (code == EBUSY || code == EAGAIN) {
        failure.reason = port + " is busy: another program holds it open; close it and try again";
    } else {
        failure.reason = port + " cannot be used as a serial port: " + SystemText(code);
    }
    return failure;
}

Failure BoardFailure(const std::string& step, std::uint32_t code) {
    Failure failure{ExitCode::BoardOrFlash, step, code, ""};
    // The engine's result codes come first, then the serial timeout, then a vanished port. Any
    // other code is printed through strerror.
    if (code == result::kBadResponse) {
        failure.reason = "the board did not answer, or answered wrongly; check that this port is "
                         "the Ostrum V2 board's bridge and that the board is powered";
    } else if (code == result::kFlashStayedBusy) {
        failure.reason = "the flash stayed busy: it never reported ready after an erase or a "
                         "program; the chip may be damaged or write-protected";
    } else if (code == result::kPageOverflow) {
        failure.reason = "more data than one flash page was sent";
    } else if (code == result::kPortNotOpen) {
        failure.reason = "the port was not open; nothing was sent";
    } else if (code == CSerial::ERROR_TIMEOUT) {
        failure.reason = "the board did not answer in time";
    } else if (PortVanished(code)) {
        failure.reason = "the board hung up: its port went away (" + SystemText(code) +
                         "); was it unplugged or reset?";
    } else {
        failure.reason = "the serial port failed: " + SystemText(code);
    }
    return failure;
}

Failure UnsupportedChipFailure(const std::string& step, std::uint32_t identity,
                               std::uint32_t code) {
    Failure failure{ExitCode::BoardOrFlash, step, code, ""};
    // These two identities get the no-answer wording. Any other unknown identity gets the list of
    // supported chips from SupportedChipsText.
    if (identity == 0 || identity == 0xFFFFFF) {
        failure.reason = "the flash chip did not answer its identity read (identity bytes " +
                         IdentityBytesText(identity) +
                         "); the chip may be missing, or the board did not pass the read on";
    } else {
        failure.reason = "the flash chip is not one of the supported four: its identity bytes "
                         "are " +
                         IdentityBytesText(identity) + "; supported are " + SupportedChipsText();
    }
    return failure;
}

Failure FileFailure(const std::string& step, const std::string& path, std::uint32_t code) {
    // The reason is "<path>: <strerror text>", and the exit code is UsageOrFile.
    return {ExitCode::UsageOrFile, step, code, path + ": " + SystemText(code)};
}

Failure DiffersFailure(const std::string& step, const std::string& path, std::uint32_t address,
                       std::uint8_t fileByte, std::uint8_t flashByte, std::uint32_t code) {
    return {ExitCode::FlashDiffers, step, code,
            "the flash differs from " + path + " at address " + FormatAddress(address) + " (file " +
                ByteText(fileByte) + ", flash " + ByteText(flashByte) + ")"};
}

Failure UsageFailure(const std::string& step, const std::string& reason) {
    // Usage failures carry result code 0, because no system or bridge code is involved.
    return {ExitCode::UsageOrFile, step, 0, reason};
}

std::string FailureLine(const std::string& command, const Failure& failure) {
    // For example "ostrum-flash: convert failed: <path>: <error text> [step: write the raw image,
    // result ...]".
    return "ostrum-flash: " + command + " failed: " + failure.reason + " [step: " + failure.step +
           ", result " + FormatResultCode(failure.resultCode) + "]";
}
