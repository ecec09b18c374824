/*
 * Runs verify, read and identify as work inside one session frame and gives the frame's outcome.
 * Session opens the port through the frame, runs the work only once the chip is identified, and
 * always ends the frame. The work records failures through the frame, whose first failing step the
 * outcome reports. Reads away from address 0 first check that the chip's byte addresses are
 * linear.
 */
#include "BoardSessions.h"

#include "SessionFrame.h"

#include <algorithm>
#include <functional>

namespace {

// The session frame around the work, after the chip is identified. Gives the outcome.
RunOutcome Session(spartanConfig& engine, const std::string& deviceName,
                   const std::function<void(SessionFrame&, const FlashIdentity&)>& work) {
    // End runs whether Begin or identification failed, so the frame closes what Begin opened.
    SessionFrame frame(engine, SessionFrame::Policy::HandBack);
    if (frame.Begin([&] { return engine.OpenPortByName(deviceName.c_str()); }, false)) {
        if (const FlashIdentity* chip = IdentifiedChip(frame)) {
            work(frame, *chip);
        }
    }
    return frame.End();
}

const ResultCause kLargerThanChip{ResultSource::Engine, result::kImageLargerThanChip};

// Bytes read past the end a configuration's walk asks for: the packets after its frame data,
// and the NOOPs that may follow what it has seen.
constexpr std::uint32_t kContentsReadAhead = 4096;

// The flash's start, read again as far as the configuration stream there asks (each read from
// address 0 goes further, to the chip's end at most), then described.
void ReadContents(spartanConfig& engine, SessionFrame& session, const FlashIdentity& chip) {
    // A chip smaller than the first read is read whole.
    std::uint32_t length = std::min(kContentsFirstRead, chip.size);
    for (;;) {
        if (session.Read(FlashMethod::Fast, chip, length) != 0) {
            session.Fail(RunStep::ReadFlash);
            return;
        }
        imagefile::Contents contents =
            imagefile::DescribeContents(engine.ReadBack(length), chip.EraseUnit());
        const auto wanted = contents.wantsBytesTo;
        // The walk stops when the stream asks for nothing more, when what it asks is already read,
        // or when the chip's end was read; the last contents found are kept.
        if (!wanted || *wanted <= length || length == chip.size) {
            session.Outcome().bytes = length;
            session.Outcome().contents = std::move(contents);
            return;
        }
        // Worked in 64 bits so a wanted end near 4 GiB plus the read-ahead cannot wrap. Example: a
        // 2 MiB chip whose stream wants 340000 bytes is read again to 344096.
        length = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(*wanted + kContentsReadAhead, chip.size));
    }
}

} // namespace

RunOutcome VerifyBoard(spartanConfig& engine, const std::string& deviceName,
                       std::span<const std::uint8_t> image, FlashMethod method) {
    const FlashRegion whole{0, image};
    return VerifyBoard(engine, deviceName, std::span<const FlashRegion>(&whole, 1), method);
}

RunOutcome VerifyBoard(spartanConfig& engine, const std::string& deviceName,
                       std::span<const FlashRegion> images, FlashMethod method) {
    // A single image at address 0 is the only case that skips the linear-address check.
    const bool aloneAtZero = images.size() == 1 && images.front().address == 0;
    std::uint64_t end = 0;
    RunOutcome outcome =
        Session(engine, deviceName, [&](SessionFrame& session, const FlashIdentity& chip) {
            session.LoadImages(images);
            end = session.ImageLength();
            // The size check comes before any read, so an oversized image never touches the flash.
            if (!ImageFitsChip(end, chip)) {
                // Read past its end, the chip would only wrap round to its start.
                session.Fail(RunStep::CompareFlash, kLargerThanChip);
                return;
            }
            if (!aloneAtZero && !FlashAddressesLinear(session, chip)) {
                return;
            }
            if (session.ReadLoadedRanges(method, chip) != 0) {
                session.Fail(RunStep::ReadFlash);
                return;
            }
            if (session.CompareLoadedRanges() != 0) {
                session.Fail(RunStep::CompareFlash);
            }
        });
    // A single image at 0 reports its own size; any other set reports where the last image ends,
    // as LoadImages computed it.
    outcome.bytes = aloneAtZero ? images.front().bytes.size() : end;
    return outcome;
}

RunOutcome ReadBoard(spartanConfig& engine, const std::string& deviceName,
                     std::optional<std::uint32_t> length, FlashMethod method,
                     std::uint32_t address) {
    return Session(engine, deviceName, [&](SessionFrame& session, const FlashIdentity& chip) {
        // Without a length the read runs to the chip's end; an address past the end gives 0 bytes
        // instead of wrapping.
        const std::uint32_t bytes = length.value_or(chip.size - std::min(address, chip.size));
        session.Outcome().bytes = bytes;
        // The sum is taken in 64 bits so an address plus a length near 4 GiB cannot overflow past
        // the check.
        if (std::uint64_t{address} + bytes > chip.size) {
            session.Fail(RunStep::ReadFlash, kLargerThanChip);
            return;
        }
        // At address 0 the method reads without the status check.
        if (address != 0 && !FlashAddressesLinear(session, chip)) {
            return;
        }
        if (session.Read(method, chip, bytes, address) != 0) {
            session.Fail(RunStep::ReadFlash);
        }
    });
}

// Only the first failing condition is recorded: a failed identity read, then a failed deselect,
// then a chip outside the table.
const FlashIdentity* IdentifiedChip(SessionFrame& frame) {
    const FlashIdentification identification = frame.Identify();
    if (!identification.Read()) {
        frame.Fail(RunStep::IdentifyFlash, identification.readFailure);
    } else if (identification.deselectResult != 0) {
        frame.Fail(RunStep::IdentifyFlash);
    } else if (identification.chip == nullptr) {
        frame.Fail(RunStep::IdentifyFlash,
                   ResultCause{ResultSource::Engine, result::kFlashUnsupported});
    }
    // A good read with an unknown chip still returns nullptr, as chip is null then.
    return identification.Read() && identification.deselectResult == 0 ? identification.chip
                                                                       : nullptr;
}

bool FlashAddressesLinear(SessionFrame& session, const FlashIdentity& chip) {
    // Chips without page modes pass without their status register being read.
    if (!chip.HasPageModes()) {
        return true;
    }
    const FlashStatus status = session.ReadStatus(chip);
    if (status.result != 0) {
        // The status read failing and a page size that is not a power of two are both recorded;
        // the function then returns what Fail gives.
        return session.Fail(RunStep::ReadStatus);
    }
    if (!status.powerOfTwoPages.value_or(false)) {
        return session.Fail(RunStep::ReadStatus,
                            ResultCause{ResultSource::Engine, result::kFlashUnsupported});
    }
    return true;
}

RunOutcome IdentifyBoard(spartanConfig& engine, const std::string& deviceName) {
    return Session(engine, deviceName, [&](SessionFrame& session, const FlashIdentity& chip) {
        // Only chips with page modes have their status read here; contents are read whatever the
        // page mode.
        if (chip.HasPageModes() && session.ReadStatus(chip).result != 0) {
            session.Fail(RunStep::ReadStatus);
            return;
        }
        ReadContents(engine, session, chip);
    });
}
