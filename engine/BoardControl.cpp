// The pins around a run: the FPGA restart line, held low while the bridge drives the flash bus,
// and the flash bus itself, released so the FPGA can read the flash when it restarts.
#include "BridgePacket.h"
#include "spartanConfig.h"

using namespace bridge;

RestartLineResult spartanConfig::SetRestartLine(std::uint8_t port, std::uint8_t level) {
    if (std::uint32_t rc = SPISetIODirection(port, kFpgaRestartPin, kDrivenOutput)) {
        return {rc, true};
    }
    return {SPISetIOValue(port, kFpgaRestartPin, level), false};
}

RestartLineResult spartanConfig::HoldFpgaInRestart(std::uint8_t port) {
    return SetRestartLine(port, kLow);
}

RestartLineResult spartanConfig::RestartFpga(std::uint8_t port) {
    return SetRestartLine(port, kHigh);
}

// Chip select first, then the other lines, so the flash sees no command while they let go.
std::uint32_t spartanConfig::ReleaseFlashBus(std::uint8_t port) {
    for (std::uint8_t pin : {kChipSelectPin, std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3}}) {
        if (std::uint32_t rc = SPISetIODirection(port, pin, kReleasedInput)) {
            return rc;
        }
    }
    return 0;
}
