// What the virtual board adds to an exchange: the round trip of a 70-byte packet and its
// 5-byte answer against it (fast timing, no latency), beside a bare responder that answers
// every 70 bytes with a fixed status on the same kind of pseudo-terminal, served the same way
// (a thread polling the master). The client side is raw write, poll and read. Both are
// measured in one run, in alternating blocks, so drift of the machine hits both alike.
#include "VirtualBoard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Packet = std::array<std::uint8_t, 70>;

// Samples per series. The main loop steps by Block, so 10'000 gives each series 100 blocks of 100
// exchanges.
constexpr int Samples = 10'000;
// Exchanges run on each series and thrown away before measuring, so start-up effects stay out of
// the samples.
constexpr int WarmUp = 500;
// Exchanges taken from one series before moving to the next. Smaller blocks interleave the series
// more finely, so machine drift is shared more evenly.
constexpr int Block = 100;

// Answers every 70 bytes with 7E 00 00 00 00, and nothing else.
class BareResponder {
public:
    // Opens a nonblocking pseudo-terminal master and puts the pair in raw mode, so the bytes pass
    // without echo or line processing. It then creates the eventfd that only stops the thread, and
    // starts the thread last so that Serve sees master and wake already set. Throws if the
    // terminal cannot be set up, and in that case no thread is started.
    BareResponder() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128];
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            ptsname_r(master, name, sizeof name) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        // The slave's path, which the Client opens.
        path = name;
        termios mode{};
        tcgetattr(master, &mode);
        cfmakeraw(&mode);
        tcsetattr(master, TCSANOW, &mode);
        // The counter starts at zero, so poll sees wake readable only after the destructor writes
        // to it.
        wake = eventfd(0, EFD_CLOEXEC);
        thread = std::thread([this] { Serve(); });
    }
    // Writing 1 to the eventfd makes Serve's poll return with wake readable, so the thread returns
    // and join completes. The descriptors are closed only after the join, so the thread never
    // polls a closed descriptor.
    ~BareResponder() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wake, &one, sizeof one);
        thread.join();
        close(wake);
        close(master);
    }
    const std::string& DevicePath() const { return path; }

private:
    void Serve() {
        // The one answer sent for every 70 bytes. It passes Client::RoundTrip's checks on bytes 0
        // and 3.
        static constexpr std::uint8_t status[5] = {0x7E, 0, 0, 0, 0};
        std::uint8_t buffer[4096];
        std::size_t pending = 0;
        for (;;) {
            pollfd fds[2] = {{wake, POLLIN, 0}, {master, POLLIN, 0}};
            // Polls with no timeout. A poll error, or any event on wake, ends the thread, even
            // when input is waiting on master.
            if (poll(fds, 2, -1) < 0 || fds[0].revents != 0) {
                return;
            }
            // master is nonblocking, so read may return -1 (for example EAGAIN); any count of zero
            // or less just goes back to poll.
            const ssize_t count = read(master, buffer, sizeof buffer);
            if (count <= 0) {
                continue;
            }
            // Only the byte count matters, because the contents are never looked at. For example,
            // reads of 40 and then 100 bytes give pending 40, then 140, which sends two answers
            // and leaves 0.
            pending += static_cast<std::size_t>(count);
            // One answer per whole 70 bytes; a remainder carries over to the next read.
            for (; pending >= 70; pending -= 70) {
                [[maybe_unused]] auto written = write(master, status, sizeof status);
            }
        }
    }

    int master = -1;
    int wake = -1;
    std::string path;
    std::thread thread;
};

class Client {
public:
    // Opened without O_NONBLOCK, so the reads in RoundTrip block. They are reached only after poll
    // has reported input.
    explicit Client(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd < 0) {
            throw std::runtime_error("cannot open " + path);
        }
    }
    ~Client() { close(fd); }

    // One exchange; returns its round trip in microseconds.
    double RoundTrip(const Packet& packet, std::size_t answerLength) {
        std::uint8_t answer[64];
        // Timing spans from before the write to after the last answer byte, so it covers the
        // write, the responder's work and every read. The answer check comes after end, so it
        // stays outside the timing.
        const auto start = Clock::now();
        if (write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) {
            throw std::runtime_error("short write");
        }
        std::size_t got = 0;
        // The answer may arrive in several pieces, so reads repeat until answerLength bytes are
        // in. Each wait is bounded by one second.
        while (got < answerLength) {
            pollfd in{fd, POLLIN, 0};
            if (poll(&in, 1, 1000) <= 0) {
                throw std::runtime_error("no answer within a second");
            }
            const ssize_t count = read(fd, answer + got, answerLength - got);
            if (count <= 0) {
                throw std::runtime_error("read failed");
            }
            got += static_cast<std::size_t>(count);
        }
        const auto end = Clock::now();
        // Any answer whose byte 0 is not 0x7E or whose byte 3 is not zero throws, which ends the
        // whole run.
        if (answer[0] != 0x7E || answer[3] != 0) {
            throw std::runtime_error("failure answer");
        }
        return std::chrono::duration<double, std::micro>(end - start).count();
    }

private:
    int fd;
};

// Returns a zero-filled 70-byte packet with head copied to the front. For example, {0x7E, 3, 1,
// 64} leaves bytes 4 through 69 zero.
Packet MakePacket(std::initializer_list<std::uint8_t> head) {
    Packet packet{};
    std::copy(head.begin(), head.end(), packet.begin());
    return packet;
}

// An SPI write of 64 bytes into a page program, the engine's most common packet.
Packet PageDataPacket() {
    Packet packet = MakePacket({0x7E, 3, 1, 64});
    // Bytes 6 through 69, the 64 data bytes, take their own index as value; bytes 4 and 5 stay
    // zero.
    for (std::size_t i = 6; i < packet.size(); ++i) {
        packet[i] = static_cast<std::uint8_t>(i);
    }
    return packet;
}

// Opens the SPI unit, selects the flash and starts a page program, so that the measured
// packets carry page data into the chip.
void StartPageProgram(Client& client) {
    // Each of the five packets must get a passing 5-byte answer, or RoundTrip throws. Only the
    // virtual boards get this, because the bare responder ignores content.
    for (const Packet& packet : {MakePacket({0x7E, 0, 1, 2}), MakePacket({0x7E, 8, 1, 2, 0}),
                                 MakePacket({0x7E, 9, 1, 2, 0}), MakePacket({0x7E, 7, 1, 0x06}),
                                 MakePacket({0x7E, 3, 1, 4, 0, 0, 0x02, 0x00, 0x01, 0x00})}) {
        client.RoundTrip(packet, 5);
    }
}

struct Series {
    std::string name;
    // Points to a Client owned by main, which outlives every Series.
    Client* client;
    std::vector<double> samples;
};

struct Summary {
    double median, p10, p90, mean;
};

// Takes samples by value, so sorting leaves the caller's order intact. at(q) picks index floor(q *
// (n - 1)) of the sorted values. With 10'000 samples the median is index 4999, p10 index 999 and
// p90 index 8999.
Summary Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * (samples.size() - 1))];
    };
    double sum = 0;
    for (double s : samples) {
        sum += s;
    }
    return {at(0.5), at(0.1), at(0.9), sum / static_cast<double>(samples.size())};
}

} // namespace

int main() {
    try {
        // Declaration order matters: the clients are destroyed first, so each slave is closed
        // before its master and before the serving thread is stopped. The two boards differ only
        // in keepTranscript.
        BareResponder bare;
        sim::VirtualBoard board({.chip = "nor-16m"});
        sim::VirtualBoard quietBoard({.chip = "nor-16m", .keepTranscript = false});
        Client bareClient(bare.DevicePath());
        Client boardClient(board.DevicePath());
        Client quietClient(quietBoard.DevicePath());
        StartPageProgram(boardClient);
        StartPageProgram(quietClient);

        const Packet packet = PageDataPacket();
        std::vector<Series> series{{"bare responder", &bareClient, {}},
                                   {"virtual board (fast, no latency)", &boardClient, {}},
                                   {"virtual board, no transcript kept", &quietClient, {}}};
        for (auto& s : series) {
            for (int i = 0; i < WarmUp; ++i) {
                s.client->RoundTrip(packet, 5);
            }
        }
        // Alternates blocks. In each round every series takes Block exchanges in turn, so all
        // three see the same stretches of machine time.
        for (int done = 0; done < Samples; done += Block) {
            for (auto& s : series) {
                for (int i = 0; i < Block; ++i) {
                    s.samples.push_back(s.client->RoundTrip(packet, 5));
                }
            }
        }

        std::printf(
            "Round trip of a 70-byte packet (SPI write of 64 bytes) and its 5-byte answer,\n"
            "%d samples each, in microseconds:\n\n",
            Samples);
        std::printf("%-36s %9s %9s %9s %9s %10s\n", "responder", "median", "p10", "p90", "mean",
                    "vs bare");
        // Each row's last column is relative to the bare median. For example, bare 50.0 us and
        // board 55.0 us give +10.0%, and the bare row always shows +0.0%.
        const double bareMedian = Summarise(series[0].samples).median;
        for (const auto& s : series) {
            const Summary summary = Summarise(s.samples);
            std::printf("%-36s %9.1f %9.1f %9.1f %9.1f %+9.1f%%\n", s.name.c_str(), summary.median,
                        summary.p10, summary.p90, summary.mean,
                        100.0 * (summary.median - bareMedian) / bareMedian);
        }
        const Summary bareSummary = Summarise(series[0].samples);
        const Summary boardSummary = Summarise(series[1].samples);
        std::printf("\nThe virtual board adds %.1f us (%+.1f %%) to the median exchange; at the "
                    "10th percentile,\nwhich a busy machine disturbs least, %.1f us (%+.1f %%).\n",
                    boardSummary.median - bareSummary.median,
                    100.0 * (boardSummary.median - bareSummary.median) / bareSummary.median,
                    boardSummary.p10 - bareSummary.p10,
                    100.0 * (boardSummary.p10 - bareSummary.p10) / bareSummary.p10);
    } catch (const std::exception& e) {
        // Any exception from setup or from an exchange ends the run with this message and exit
        // code 1.
        std::fprintf(stderr, "sim_roundtrip_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
