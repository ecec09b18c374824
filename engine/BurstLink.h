// How a burst of bridge commands crosses the link.
//
// LockstepLink sends each command as the engine's own operation (SPISetIOValue, SPIWrite,
// SPIRead, ...): one exchange at a time, each waiting for its answer, the port purged before
// every packet. PipelinedLink sends a bounded number of packets ahead before it reads their
// answers, which come back in order; nothing is purged inside a burst, so the bridge's USB
// frames carry several answers at once. Its depth never exceeds what the bridge's receive
// buffer is taken to hold, so the bridge is never handed more than it can keep.
#pragma once

#include "BridgeBurst.h"

#include <cstddef>
#include <cstdint>

class spartanConfig;

class BurstLink {
public:
    virtual ~BurstLink() = default;
    // Carries out the burst in order and checks every answer. Returns 0, or the result of the
    // first exchange that failed (its transport result, or 31 for an answer that fails its
    // check); then `carriedOut` counts the exchanges before it whose answers were good.
    virtual std::uint32_t Run(const BridgeBurst& burst, std::size_t& carriedOut) = 0;
    std::uint32_t Run(const BridgeBurst& burst) {
        std::size_t carriedOut = 0;
        return Run(burst, carriedOut);
    }
};

class LockstepLink final : public BurstLink {
public:
    explicit LockstepLink(spartanConfig& engine) : engine(engine) {}
    using BurstLink::Run;
    std::uint32_t Run(const BridgeBurst& burst, std::size_t& carriedOut) override;

private:
    std::uint32_t RunOne(std::uint8_t port, const BridgeExchange& exchange);
    spartanConfig& engine;
};

class PipelinedLink final : public BurstLink {
public:
    // The packets taken to fit the bridge's receive buffer: 16 packets of 70 bytes. An
    // assumption a real board must confirm; the virtual board holds as many by default.
    static constexpr std::size_t kDefaultDepth = 16;

    explicit PipelinedLink(spartanConfig& engine, std::size_t depth = kDefaultDepth)
        : engine(engine), depth(depth == 0 ? 1 : depth) {}
    using BurstLink::Run;
    std::uint32_t Run(const BridgeBurst& burst, std::size_t& carriedOut) override;

    // After a burst that failed: waits until the bridge has answered everything still in
    // flight (the line stays quiet), then purges, so the next exchange starts in step.
    void Resynchronise();

private:
    std::uint32_t SendAhead(const BridgeBurst& burst, std::size_t& sent, std::size_t answered);
    std::uint32_t ReadAnswer(const BridgeExchange& exchange);

    spartanConfig& engine;
    std::size_t depth;
};
