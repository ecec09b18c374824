// A burst one exchange at a time, through the engine's own bridge operations.
#include "BurstLink.h"
#include "spartanConfig.h"

// Runs the exchanges in order and stops at the first failure; carriedOut then counts the exchanges
// that succeeded before it.
std::uint32_t LockstepLink::Run(const BridgeBurst& burst, std::size_t& carriedOut) {
    carriedOut = 0;
    for (const BridgeExchange& exchange : burst.Exchanges()) {
        if (std::uint32_t rc = RunOne(burst.Port(), exchange)) {
            return rc;
        }
        ++carriedOut;
    }
    return 0;
}

// Maps each exchange kind to the matching engine bridge call; Read leaves the switch, so the
// function ends on the read call.
std::uint32_t LockstepLink::RunOne(std::uint8_t port, const BridgeExchange& exchange) {
    switch (exchange.kind) {
    case BridgeExchange::Kind::SetDirection:
        return engine.SPISetIODirection(port, exchange.pin, exchange.value);
    case BridgeExchange::Kind::SetLevel:
        return engine.SPISetIOValue(port, exchange.pin, exchange.value);
    case BridgeExchange::Kind::Write:
        return engine.SPIWrite(port, exchange.data, exchange.count);
    case BridgeExchange::Kind::Read:
        break;
    }
    return engine.SPIRead(port, exchange.destination, exchange.count);
}
