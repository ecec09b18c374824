// Result codes of the engine. 0 is success; values not named here are the serial port class's
// own numbers or the platform's error numbers, passed up unchanged from the serial port or the
// file read. The numbers overlap (on Linux 2 is also ENOENT, 13 EACCES), so the engine also
// records where each failure came from: see ResultCause and spartanConfig::LastFailure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace result {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kPortNotOpen = 2;        // nothing was sent
inline constexpr std::uint32_t kFlashUnsupported = 13;  // identity or family outside the table,
                                                        // or DataFlash page size just switched
inline constexpr std::uint32_t kBadResponse = 31;       // malformed or negative bridge response
inline constexpr std::uint32_t kPageOverflow = 0xEFFF0001;  // more data than one flash page
inline constexpr std::uint32_t kFlashStayedBusy = 0xEFFF0002;  // no ready status within the bound
inline constexpr std::uint32_t kImageLargerThanChip = 0xEFFF0003;  // refused before any erase
inline constexpr std::uint32_t kStopRequested = 0xEFFF0004;  // RequestStop: nothing more was sent
// The image's configuration is for another part than the one the flash holds: refused after the
// update procedure's read, before any erase.
inline constexpr std::uint32_t kOtherPart = 0xEFFF0005;
inline constexpr std::uint32_t kFileGreater = 1;           // first difference: file byte greater
inline constexpr std::uint32_t kFileSmaller = 0xFFFFFFFF;  // first difference: file byte smaller
}  // namespace result

// Who produced a failing result code.
enum class ResultSource {
    None,        // no failure recorded
    Engine,      // one of the engine's own codes above
    SerialPort,  // the serial port class's own numbers (1, 6 closed port, 1247, 1460 time-out)
    System,      // an error number of the operating system (errno), from the port or a file
};

// What came back for an exchange whose answer failed its check (result::kBadResponse): an
// answer cut short or late is told apart from a wrong one, and how well the link had worked.
struct AnswerRecord {
    std::uint32_t received = 0;    // bytes that came within the reply window
    std::uint32_t expected = 0;    // bytes the answer has
    std::uint32_t waitedMs = 0;    // from the packet's first byte out to the end of the read
    std::uint64_t goodAnswers = 0; // answers that passed their check since the port was opened
    // The answer's first bytes as they came (zeros past received): what stood where the start
    // byte should, such as a Telnet negotiation from a server that speaks RFC 2217.
    std::array<std::uint8_t, 3> start{};

    bool CutShort() const { return received < expected; }
};

struct ResultCause {
    ResultSource source = ResultSource::None;
    std::uint32_t code = 0;
    std::optional<AnswerRecord> answer{}; // for kBadResponse from the link

    bool IsEngine(std::uint32_t engineCode) const {
        return source == ResultSource::Engine && code == engineCode;
    }
};
