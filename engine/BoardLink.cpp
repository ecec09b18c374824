// The engine object and its link to the bridge: opening and closing the port.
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

spartanConfig::~spartanConfig() = default; // the link closes the port

std::uint32_t spartanConfig::OpenPort(std::int32_t portNumber) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", static_cast<int>(portNumber));
    return OpenPortByName(name);
}

std::uint32_t spartanConfig::OpenPortByName(const char* deviceName) {
    return link.Open(deviceName);
}

void spartanConfig::ClosePort() {
    link.Close();
}
