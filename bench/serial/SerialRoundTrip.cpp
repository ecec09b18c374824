// One board-link exchange on a pseudo-terminal, through CSerial and through raw system calls:
// a 70-byte packet written as 32 + 32 + 6 bytes, then a 5-byte reply from a responder thread.
// Prints the median round trip of each and what CSerial adds.
//
//   serial_round_trip [exchanges]      (default 10000 per way)
#include "Serial/Serial.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kPacket = 70;
constexpr std::size_t kReply = 5;
constexpr int kRounds = 10; // the ways take turns, so drift in the machine hits all alike

using Clock = std::chrono::steady_clock;

bool MoveAll(int fd, bool reading, unsigned char* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n =
            reading ? read(fd, data + done, count - done) : write(fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
        if (poll(&p, 1, 1000) <= 0)
            return false;
    }
    return true;
}

void MakeRaw(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    tcsetattr(fd, TCSANOW, &t);
}

// The far end: answers every 70-byte packet with a 5-byte status.
class Responder {
public:
    explicit Responder(int master) : m_master(master), m_thread([this] { Run(); }) {}
    ~Responder() {
        m_stop = true;
        m_thread.join();
    }

private:
    void Run() {
        unsigned char packet[kPacket];
        unsigned char reply[kReply] = {0x7E, 0x00, 0x00, 0x00, 0x00};
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            if (MoveAll(m_master, true, packet, kPacket))
                MoveAll(m_master, false, reply, kReply);
        }
    }

    const int m_master;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Way {
    const char* name;
    bool purge;
    bool throughCSerial;
    std::vector<double> micros;
};

bool RunRaw(const std::string& device, Way& way, int exchanges) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    MakeRaw(fd);
    unsigned char packet[kPacket] = {0x7E};
    unsigned char reply[kReply];
    bool ok = true;
    for (int i = 0; i < exchanges && ok; ++i) {
        const auto start = Clock::now();
        if (way.purge)
            tcflush(fd, TCIOFLUSH);
        ok = MoveAll(fd, false, packet, 32) && MoveAll(fd, false, packet + 32, 32) &&
             MoveAll(fd, false, packet + 64, 6) && MoveAll(fd, true, reply, kReply);
        way.micros.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    close(fd);
    return ok;
}

bool RunCSerial(const std::string& device, Way& way, int exchanges) {
    CSerial port;
    if (port.Open(device.c_str()) != 0 || port.SetLineFormat(19200, 8, 0, 0) != 0 ||
        port.SetFlowControl(CSerial::FlowNone) != 0 ||
        port.SetReadMode(CSerial::ReadReturnPromptly) != 0)
        return false;
    unsigned char packet[kPacket] = {0x7E};
    unsigned char reply[kReply];
    for (int i = 0; i < exchanges; ++i) {
        const auto start = Clock::now();
        if (way.purge && port.Purge() != 0)
            return false;
        std::uint32_t read = 0;
        if (port.Write(packet, 32) || port.Write(packet + 32, 32) || port.Write(packet + 64, 6) ||
            port.Read(reply, kReply, &read) || read != kReply)
            return false;
        way.micros.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return true;
}

double Percentile(std::vector<double> values, double fraction) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * (values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

} // namespace

int main(int argc, char** argv) {
    const int exchanges = argc > 1 ? std::max(kRounds, std::atoi(argv[1])) : 10000;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    MakeRaw(master);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    const std::string device = name;

    Way ways[] = {{"raw write/read/poll", false, false, {}},
                  {"CSerial Write/Read", false, true, {}},
                  {"raw tcflush + write/read/poll", true, false, {}},
                  {"CSerial Purge + Write/Read", true, true, {}}};
    {
        Responder responder(master);
        for (Way& way : ways) // warm-up, not counted
            (way.throughCSerial ? RunCSerial : RunRaw)(device, way, 200);
        for (Way& way : ways)
            way.micros.clear();
        for (int round = 0; round < kRounds; ++round) {
            for (Way& way : ways) {
                if (!(way.throughCSerial ? RunCSerial : RunRaw)(device, way, exchanges / kRounds)) {
                    std::fprintf(stderr, "exchange failed: %s\n", way.name);
                    return 1;
                }
            }
        }
    }
    close(slave);
    close(master);

    std::printf("70-byte packet (32+32+6) and 5-byte reply on a pseudo-terminal, %zu exchanges "
                "each\n\n",
                ways[0].micros.size());
    std::printf("%-32s %12s %12s\n", "exchange", "median us", "p90 us");
    for (const Way& way : ways)
        std::printf("%-32s %12.1f %12.1f\n", way.name, Percentile(way.micros, 0.5),
                    Percentile(way.micros, 0.9));
    std::printf("\n");
    for (int i = 0; i < 4; i += 2) {
        const double raw = Percentile(ways[i].micros, 0.5);
        const double wrapped = Percentile(ways[i + 1].micros, 0.5);
        std::printf("CSerial adds %+.1f %% (%s)\n", 100.0 * (wrapped - raw) / raw,
                    ways[i].purge ? "with purge" : "without purge");
    }
    return 0;
}
