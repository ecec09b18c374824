/*
 * Drives the bridge on the virtual board's port through a raw file descriptor. Send and Receive
 * move the bytes, coping with partial writes, EINTR and a deadline, and Exchange pairs one send
 * with one fixed-length receive. Each bridge command builds a 70-byte packet with 0x7E, the
 * command and port 1 in front, and checks its answer with non-fatal gtest expectations. Command
 * frames one flash command as Reselect, Write, Read and Deselect on pin 2, and PollUntilReady
 * repeats Command until a status bit reads as ready.
 */
#include "BridgeClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace simtest {

std::string TestName(std::string chip) {
    std::replace(chip.begin(), chip.end(), '-', '_');
    return chip;
}

Bytes MakePacket(std::initializer_list<std::uint8_t> head) {
    // The packet is always 70 bytes, whatever the head's length, and everything after the head
    // stays zero.
    Bytes packet(70, 0);
    std::copy(head.begin(), head.end(), packet.begin());
    return packet;
}

Bytes MakeWritePacket(const Bytes& data) {
    // Byte 3 holds the data length and the data starts at byte 6, so bytes 4 and 5 stay zero. With
    // Write's 64-byte pieces, 6 + 64 fills the packet exactly.
    Bytes packet = MakePacket({0x7E, 3, 1, static_cast<std::uint8_t>(data.size())});
    std::copy(data.begin(), data.end(), packet.begin() + 6);
    return packet;
}

bool CloseAndAwaitTheBoardsLook(int fd, const std::string& devicePath,
                                std::chrono::milliseconds timeout) {
    // The watch is set before the close, so the board's reopening cannot slip past even if it
    // follows the close at once. fd is closed even when inotify fails, and the result is then
    // false.
    const int notify = inotify_init1(IN_CLOEXEC);
    const bool watched = notify >= 0 && inotify_add_watch(notify, devicePath.c_str(), IN_OPEN) >= 0;
    close(fd);
    pollfd reopened{notify, POLLIN, 0};
    const bool looked = watched && poll(&reopened, 1, static_cast<int>(timeout.count())) == 1;
    if (notify >= 0) {
        close(notify);
    }
    return looked;
}

BridgeClient::BridgeClient(const std::string& devicePath) {
    fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), devicePath);
    }
}

BridgeClient::~BridgeClient() {
    close(fd);
}

void BridgeClient::Send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop resumes from done. A call interrupted
        // by a signal is retried.
        const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "write");
        }
        done += static_cast<std::size_t>(count);
    }
}

Bytes BridgeClient::Receive(std::size_t count, std::chrono::milliseconds timeout) {
    Bytes got;
    // One deadline covers the whole call, and each poll waits only for the time that is left.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd in{fd, POLLIN, 0};
        // Stops early on a timeout, a poll error, or readiness without POLLIN such as a hangup,
        // and returns what has come so far.
        if (left.count() <= 0 || poll(&in, 1, static_cast<int>(left.count())) <= 0 ||
            !(in.revents & POLLIN)) {
            break;
        }
        std::uint8_t buffer[256];
        // Never reads past count, so the bytes of a later answer stay queued. Asking for 38 reads
        // at most 38 even with a 256-byte buffer.
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

bool BridgeClient::Silent(std::chrono::milliseconds quiet) {
    return Receive(1, quiet).empty();
}

Bytes BridgeClient::Exchange(const Bytes& packet, std::size_t answerLength) {
    Send(packet);
    return Receive(answerLength);
}

namespace {
// EXPECT rather than ASSERT, so a bad answer is recorded and the test goes on. A read answer (kind
// 1) gets no status check, and an answer shorter than 5 bytes fails only the length check.
void ExpectSuccess(const Bytes& answer, std::size_t length, std::uint8_t kind) {
    EXPECT_EQ(answer.size(), length);
    if (answer.size() >= 5) {
        EXPECT_EQ(answer[0], 0x7E);
        EXPECT_EQ(answer[1], kind);
        if (kind == 0) {
            EXPECT_EQ(answer[3], 0) << "failure status";
        }
    }
}
} // namespace

void BridgeClient::Open() {
    ExpectSuccess(Exchange(MakePacket({0x7E, 0, 1, 2}), 5), 5, 0);
}

void BridgeClient::SetDirection(std::uint8_t pin, std::uint8_t direction) {
    ExpectSuccess(Exchange(MakePacket({0x7E, 8, 1, pin, direction}), 5), 5, 0);
}

void BridgeClient::SetLevel(std::uint8_t pin, std::uint8_t level) {
    ExpectSuccess(Exchange(MakePacket({0x7E, 9, 1, pin, level}), 5), 5, 0);
}

void BridgeClient::WriteByte(std::uint8_t byte) {
    ExpectSuccess(Exchange(MakePacket({0x7E, 7, 1, byte}), 5), 5, 0);
}

void BridgeClient::Write(const Bytes& data) {
    // 150 bytes go out as 64, 64 and 22, each piece answered separately.
    for (std::size_t at = 0; at < data.size(); at += 64) {
        const Bytes piece(data.begin() + at, data.begin() + std::min(data.size(), at + 64));
        ExpectSuccess(Exchange(MakeWritePacket(piece), 5), 5, 0);
    }
}

Bytes BridgeClient::Read(std::size_t count) {
    Bytes data;
    while (data.size() < count) {
        // The answer has 6 header bytes before the data. Asking for 40 sends a read of 32, then a
        // read of 8.
        const auto piece =
            static_cast<std::uint8_t>(std::min<std::size_t>(32, count - data.size()));
        const Bytes answer = Exchange(MakePacket({0x7E, 2, 1, piece}), 6u + piece);
        ExpectSuccess(answer, 6u + piece, 1);
        // A wrong-sized answer ends the read early, so the caller gets fewer than count bytes.
        if (answer.size() != 6u + piece) {
            return data;
        }
        data.insert(data.end(), answer.begin() + 6, answer.end());
    }
    return data;
}

void BridgeClient::Deselect() {
    SetDirection(2, 0);
    SetLevel(2, 1);
}

void BridgeClient::Reselect() {
    // Raising the line first makes sure the flash sees a falling edge, and so a fresh command,
    // even when it was already selected.
    Deselect();
    SetDirection(2, 0);
    SetLevel(2, 0);
}

Bytes BridgeClient::Command(const Bytes& out, std::size_t readCount) {
    Reselect();
    Write(out);
    Bytes in = Read(readCount);
    Deselect();
    return in;
}

int BridgeClient::PollUntilReady(std::uint8_t statusOpcode, bool readyWhenBitSet,
                                 std::uint8_t bit) {
    // Returns how many status reads it took, from 1 to 1000; a wrong-sized status also ends the
    // loop. With bit 0 and readyWhenBitSet false, 0x03 keeps polling and 0x02 returns.
    for (int polls = 1; polls <= 1000; ++polls) {
        const Bytes status = Command({statusOpcode}, 1);
        if (status.size() != 1 || ((status[0] >> bit) & 1) == (readyWhenBitSet ? 1 : 0)) {
            return polls;
        }
    }
    ADD_FAILURE() << "flash still busy after 1000 status reads";
    return 1000;
}

} // namespace simtest
