#include "BoardSessions.h"

#include <functional>

namespace {

constexpr std::uint8_t kBridgePort = spartanConfig::kBridgePort;

// The frame of every session: the board taken on Begin and given back on End.
class BoardSession {
public:
    explicit BoardSession(spartanConfig& engine) : engine(engine) {}
    ~BoardSession() { engine.ClosePort(); }
    BoardSession(const BoardSession&) = delete;
    BoardSession& operator=(const BoardSession&) = delete;

    // Port, restart line, SPI mode, identity. False when a step failed (recorded).
    bool Begin(const std::string& deviceName) {
        if (engine.OpenPortByName(deviceName.c_str()) != 0) {
            return Fail(RunStep::OpenPort);
        }
        if (const RestartLineResult hold = engine.HoldFpgaInRestart(kBridgePort); hold.result) {
            return Fail(hold.directionFailed ? RunStep::RestartLineDirection
                                             : RunStep::RestartLineLow);
        }
        restartHeld = true;
        if (engine.SPIOpen(kBridgePort) != 0) {
            return Fail(RunStep::SPIOpen);
        }
        const FlashIdentification identification = engine.IdentifyFlash(kBridgePort);
        outcome.identification = identification;
        if (!identification.Read()) {
            return Fail(RunStep::IdentifyFlash, identification.readFailure);
        }
        if (identification.deselectResult != 0) {
            return Fail(RunStep::IdentifyFlash);
        }
        if (identification.chip == nullptr) {
            return Fail(RunStep::IdentifyFlash,
                        ResultCause{ResultSource::Engine, result::kFlashUnsupported});
        }
        return true;
    }

    // Releases the flash bus, restarts the FPGA and closes the port; an earlier failure stays
    // the outcome's. A session stopped on request still hands the board back.
    RunOutcome End() {
        engine.ClearStopRequest();
        if (restartHeld) {
            restartHeld = false;
            if (engine.ReleaseFlashBus(kBridgePort) != 0) {
                Fail(RunStep::ReleaseFlashBus);
            } else if (const RestartLineResult restart = engine.RestartFpga(kBridgePort);
                       restart.result) {
                Fail(restart.directionFailed ? RunStep::RebootDirection : RunStep::RebootLevel);
            }
        }
        engine.ClosePort();
        return outcome;
    }

    // Records the step's failure, with the latest failure's code and source unless given; the
    // first failure stays. Gives false.
    bool Fail(RunStep step, std::optional<ResultCause> cause = std::nullopt) {
        if (outcome.Succeeded()) {
            outcome.failedStep = step;
            outcome.cause = cause.value_or(engine.LastFailure());
            outcome.result = outcome.cause.code;
        }
        return false;
    }

    const FlashIdentity& Chip() const { return *outcome.identification->chip; }
    RunOutcome& Outcome() { return outcome; }

private:
    spartanConfig& engine;
    RunOutcome outcome;
    bool restartHeld = false;
};

// Runs the session's work between Begin and End.
RunOutcome Session(spartanConfig& engine, const std::string& deviceName,
                   const std::function<void(BoardSession&)>& work) {
    BoardSession session(engine);
    if (session.Begin(deviceName)) {
        work(session);
    }
    return session.End();
}

const ResultCause kLargerThanChip{ResultSource::Engine, result::kImageLargerThanChip};

} // namespace

RunOutcome VerifyBoard(spartanConfig& engine, const std::string& deviceName,
                       std::span<const std::uint8_t> image, FlashMethod method) {
    engine.LoadImage(image);
    const auto length = static_cast<std::uint32_t>(engine.ReadBack(engine.ImageLength()).size());
    RunOutcome outcome = Session(engine, deviceName, [&](BoardSession& session) {
        if (!ImageFitsChip(image.size(), session.Chip())) {
            // Read past its end, the chip would only wrap round to its start.
            session.Fail(RunStep::CompareFlash, kLargerThanChip);
            return;
        }
        if (engine.ReadFlash(kBridgePort, method, session.Chip(), length) != 0) {
            session.Fail(RunStep::ReadFlash);
            return;
        }
        if (engine.CompareReadBack(length) != 0) {
            session.Outcome().firstDifference = engine.FirstMismatch();
            session.Fail(RunStep::CompareFlash);
        }
    });
    outcome.bytes = image.size();
    return outcome;
}

RunOutcome ReadBoard(spartanConfig& engine, const std::string& deviceName,
                     std::optional<std::uint32_t> length, FlashMethod method) {
    return Session(engine, deviceName, [&](BoardSession& session) {
        const std::uint32_t bytes = length.value_or(session.Chip().size);
        if (bytes > session.Chip().size) {
            session.Outcome().bytes = bytes;
            session.Fail(RunStep::ReadFlash, kLargerThanChip);
            return;
        }
        if (engine.ReadFlash(kBridgePort, method, session.Chip(), bytes) != 0) {
            session.Fail(RunStep::ReadFlash);
            return;
        }
        session.Outcome().bytes = bytes;
    });
}

RunOutcome IdentifyBoard(spartanConfig& engine, const std::string& deviceName) {
    return Session(engine, deviceName, [&](BoardSession& session) {
        if (!session.Chip().HasPageModes()) {
            return;
        }
        const FlashStatus status = engine.ReadFlashStatus(kBridgePort, session.Chip());
        if (status.result != 0) {
            session.Fail(RunStep::ReadStatus);
            return;
        }
        session.Outcome().status = status;
    });
}
