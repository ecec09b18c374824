// What the engine records for front ends besides its notifications: the stage it is in and
// where each failing code came from.
#include "spartanConfig.h"

std::uint32_t spartanConfig::EngineFailure(std::uint32_t code) {
    lastFailure = {ResultSource::Engine, code};
    return code;
}

std::uint32_t spartanConfig::SerialFailure(std::uint32_t code, bool opening) {
    // 1247 and 1460 are no errno value; 6 is the class's closed port only when an open port was
    // needed and there was none (from Open it is ENXIO); 1 is a misuse the engine never makes.
    const bool own = code == CSerial::ERROR_ALREADY_INITIALIZED ||
                     code == CSerial::ERROR_TIMEOUT ||
                     (code == CSerial::ERROR_INVALID_HANDLE && !opening && !serial.IsOpen());
    lastFailure = {own ? ResultSource::SerialPort : ResultSource::System, code};
    return code;
}

std::uint32_t spartanConfig::NoteFailure(ResultSource source, std::uint32_t code) {
    lastFailure = {source, code};
    return code;
}

void spartanConfig::EnterStage(FlashStage next) {
    if (next != stage) {
        stage = next;
        StageChanged(next);
    }
}
