// The device behind CSerial in the fuzz targets: WireSerial.cpp replaces the serial port class's
// platform code at link time, so the engine's own packet and answer handling runs unchanged
// while a fuzz target decides every byte that comes back.
#pragma once

#include <cstdint>

namespace fuzzwire {

class Wire {
public:
    // Each returns 0 or an error number, as the serial port class does.
    virtual std::uint32_t Open(const char* name) = 0;
    virtual std::uint32_t Write(const std::uint8_t* data, std::uint32_t count) = 0;
    // Moves up to count bytes of what is waiting; what is missing never comes (the prompt read
    // time-out has run out).
    virtual std::uint32_t Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& got) = 0;
    virtual void Purge() = 0;

protected:
    ~Wire() = default;
};

// The wire every CSerial uses from now on (nullptr: none; Open then fails).
void Attach(Wire* wire);

} // namespace fuzzwire
