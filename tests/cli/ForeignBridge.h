// A bridge on a pseudo-terminal that carries a flash chip the tool does not support: every
// command succeeds and every SPI read returns the foreign identity. The virtual board carries
// only supported chips, so only a stand-in can show this case.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class ForeignBridge {
public:
    explicit ForeignBridge(std::array<std::uint8_t, 3> identity);
    ~ForeignBridge();
    ForeignBridge(const ForeignBridge&) = delete;
    ForeignBridge& operator=(const ForeignBridge&) = delete;

    const std::string& DevicePath() const { return devicePath; }

private:
    void Serve();

    std::array<std::uint8_t, 3> identity;
    int master = -1;
    int slave = -1; // held open so the master never reads a hang-up between opens
    std::string devicePath;
    std::atomic<bool> stopping{false};
    std::thread server;
};
