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

// Packet and reply sizes of one exchange.
constexpr std::size_t kPacket = 70;
constexpr std::size_t kReply = 5;
// Rounds run before measuring begins; they are not recorded.
constexpr int kWarmUp = 200;

using Clock = std::chrono::steady_clock;

// Moves exactly count bytes. When a call returns nothing, or fails with EAGAIN or EINTR, it waits
// up to one second for the descriptor to be ready. Any other error or a time-out returns false.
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

// Raw mode at 19200 in both directions.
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
    // Members start in declaration order, so m_master and m_stop are set before the thread starts
    // Run.
    explicit Responder(int master) : m_master(master), m_thread([this] { Run(); }) {}
    // Run notices the flag within its 50 ms poll, so join returns soon after.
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
            // The short time-out lets Run see m_stop even when no traffic arrives.
            if (poll(&p, 1, 50) <= 0)
                continue;
            // A reply goes out only after a whole packet has been read; a read that times out
            // sends nothing.
            if (MoveAll(m_master, true, packet, kPacket))
                MoveAll(m_master, false, reply, kReply);
        }
    }

    const int m_master;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Both ends of the tool's side stay open together (the raw descriptor is opened first, so the
// port's exclusive use does not shut it out), and the ways take turns exchange by exchange: a
// busy machine slows them all alike.
struct Link {
    int raw = -1;
    CSerial port;
};

struct Way {
    const char* name;
    bool purge;
    bool throughCSerial;
    std::vector<double> micros;
};

bool ExchangeRaw(int fd, bool purge) {
    // First byte 0x7E; all others zero.
    unsigned char packet[kPacket] = {0x7E};
    unsigned char reply[kReply];
    if (purge)
        tcflush(fd, TCIOFLUSH);
    // A failed piece skips the rest, and the reply is read only after all three pieces are
    // written.
    return MoveAll(fd, false, packet, 32) && MoveAll(fd, false, packet + 32, 32) &&
           MoveAll(fd, false, packet + 64, 6) && MoveAll(fd, true, reply, kReply);
}

bool ExchangeCSerial(CSerial& port, bool purge) {
    unsigned char packet[kPacket] = {0x7E};
    unsigned char reply[kReply];
    // CSerial reports the byte count it read, and it must equal kReply.
    std::uint32_t read = 0;
    if (purge && port.Purge() != 0)
        return false;
    return port.Write(packet, 32) == 0 && port.Write(packet + 32, 32) == 0 &&
           port.Write(packet + 64, 6) == 0 && port.Read(reply, kReply, &read) == 0 &&
           read == kReply;
}

// Warm-up rounds run through the same code but leave micros unchanged.
bool Exchange(Link& link, Way& way, bool measured) {
    const auto start = Clock::now();
    const bool ok = way.throughCSerial ? ExchangeCSerial(link.port, way.purge)
                                       : ExchangeRaw(link.raw, way.purge);
    if (measured)
        way.micros.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    return ok;
}

bool OpenLink(const std::string& device, Link& link) {
    // Non-blocking, so MoveAll's poll handles the waiting.
    link.raw = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (link.raw < 0)
        return false;
    // The board link's set-up.
    return link.port.Open(device.c_str()) == 0 && link.port.SetLineFormat(19200, 8, 0, 0) == 0 &&
           link.port.SetFlowControl(CSerial::FlowNone) == 0 &&
           link.port.SetReadMode(CSerial::ReadReturnPromptly) == 0;
}

// Works on a copy, so nth_element reorders only that copy. The index is floor(fraction × (n − 1));
// for example, 10000 values at 0.9 give index 8999.
double Percentile(std::vector<double> values, double fraction) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * (values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

} // namespace

int main(int argc, char** argv) {
    const int exchanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    MakeRaw(master);
    // Non-blocking, so the responder's MoveAll waits through poll.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    const std::string device = name;

    // Each raw way sits right before the CSerial way with the same purge setting; the comparison
    // loop below pairs i with i + 1.
    Way ways[] = {{"raw write/read/poll", false, false, {}},
                  {"CSerial Write/Read", false, true, {}},
                  {"raw tcflush + write/read/poll", true, false, {}},
                  {"CSerial Purge + Write/Read", true, true, {}}};
    Link link;
    if (!OpenLink(device, link)) {
        std::fprintf(stderr, "cannot open %s\n", device.c_str());
        return 1;
    }
    {
        // Scoped so the responder stops and joins before the descriptors are closed.
        Responder responder(master);
        // Rounds −200 to −1 are warm-up. Each round runs all four ways in turn, so a slowdown
        // affects them alike.
        for (int i = -kWarmUp; i < exchanges; ++i) {
            for (Way& way : ways) {
                if (!Exchange(link, way, i >= 0)) {
                    std::fprintf(stderr, "exchange failed: %s\n", way.name);
                    return 1;
                }
            }
        }
    }
    link.port.Close();
    close(link.raw);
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
    // With i = 0 and 2, each raw way is compared with the CSerial way after it. For example, raw
    // 40 us and CSerial 50 us print +25.0 %.
    for (int i = 0; i < 4; i += 2) {
        const double raw = Percentile(ways[i].micros, 0.5);
        const double wrapped = Percentile(ways[i + 1].micros, 0.5);
        std::printf("CSerial adds %+.1f %% (%s)\n", 100.0 * (wrapped - raw) / raw,
                    ways[i].purge ? "with purge" : "without purge");
    }
    return 0;
}
