// The engine object and its link to the bridge: opening and closing the port, and the exchange
// of one command packet for one response packet.
#include "BridgePacket.h"
#include "spartanConfig.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// calloc hands out fresh zero pages for a block this large without writing them, so a run
// that loads a small file touches a few pages instead of 4 MiB.
spartanConfig::Buffer ZeroedBuffer() {
    auto* buffer = static_cast<std::uint8_t*>(std::calloc(spartanConfig::kBufferSize, 1));
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    return spartanConfig::Buffer(buffer);
}

} // namespace

void spartanConfig::FreeBuffer::operator()(std::uint8_t* buffer) const {
    std::free(buffer);
}

spartanConfig::spartanConfig() : fileBuffer(ZeroedBuffer()), readBuffer(ZeroedBuffer()) {}

spartanConfig::~spartanConfig() {
    if (serial.IsOpen()) {
        serial.Close();
    }
}

std::uint32_t spartanConfig::OpenPort(std::int32_t portNumber) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", static_cast<int>(portNumber));
    return OpenPortByName(name);
}

std::uint32_t spartanConfig::OpenPortByName(const char* deviceName) {
    lastResult = serial.Open(deviceName, 0, 0, false);
    if (lastResult == 0) {
        lastResult = serial.SetLineFormat(19200, 8, CSerial::ParityNone, CSerial::StopOne);
    }
    if (lastResult == 0) {
        lastResult = serial.SetFlowControl(CSerial::FlowNone);
    }
    if (lastResult == 0) {
        lastResult = serial.SetReadMode(CSerial::ReadReturnPromptly);
    }
    if (lastResult != 0) {
        SerialFailure(lastResult, !serial.IsOpen());
        if (serial.IsOpen()) {
            serial.Close();
        }
    }
    return lastResult;
}

void spartanConfig::ClosePort() {
    if (serial.IsOpen()) {
        serial.Close();
    }
}

std::uint32_t spartanConfig::SendCommand(const std::uint8_t* packet, std::uint8_t* response,
                                         std::uint8_t responseLength) {
    if (!serial.IsOpen()) {
        return EngineFailure(result::kPortNotOpen);
    }
    if (stopRequested.load()) {
        return EngineFailure(result::kStopRequested);
    }
    ++exchangeCount;
    lastResponseLength = 0;
    serial.Purge(); // drops what a late answer to an earlier exchange left behind

    // The packet goes out in three pieces: 32, 32 and 6 bytes.
    static constexpr std::uint32_t kPieces[][2] = {{0, 32}, {32, 32}, {64, 6}};
    for (const auto& [offset, count] : kPieces) {
        lastResult = serial.Write(packet + offset, count);
        if (lastResult != 0) {
            return SerialFailure(lastResult);
        }
    }
    const std::uint32_t rc = serial.Read(response, responseLength, &lastResponseLength);
    return rc == 0 ? 0 : SerialFailure(rc);
}

std::uint32_t spartanConfig::SendStatusCommand(const std::uint8_t* packet) {
    std::uint8_t response[bridge::kStatusResponseLength] = {};
    lastResult = SendCommand(packet, response, sizeof response);
    if (lastResult == 0 && lastResponseLength <= bridge::kStatusByte) {
        return EngineFailure(result::kBadResponse); // the status byte never came: not a 0
    }
    if (lastResult != 0) {
        return lastResult;
    }
    return bridge::CheckStatusResponse(0, response) == 0 ? 0 : EngineFailure(result::kBadResponse);
}
