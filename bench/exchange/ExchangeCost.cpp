// The cost of one bridge exchange on the host, in seven ways measured in one run:
//
//   bare loop, bare responder        raw write of 70 bytes, raw read of the 5-byte answer, against
//                                    a responder that answers every 70 bytes with a fixed status
//   bare loop with purge             tcflush, then the bare loop: what the purge adds
//   bare loop in pieces, no purge    writes of 32, 32 and 6 bytes, poll and read: what the three
//                                    pieces add
//   bare loop in pieces, bare resp.  the engine's system calls done by hand: tcflush, writes of
//                                    32, 32 and 6 bytes, poll and read
//   engine, bare responder           spartanConfig::SendCommand (serial class: purge, three
//                                    writes, read)
//   bare loop, virtual board         the first way against the virtual board (fast timing, no
//                                    latency, no transcript): what the board adds
//   engine, virtual board            what every exchange of a whole run against the board costs
//
// Both responders serve a pseudo-terminal from a thread that polls its master side. The ways
// take turns in blocks, so a machine that slows down slows them all alike.
//
//   exchange_cost [--samples N] [--json]
#include "engine/BridgePacket.h"
#include "engine/spartanConfig.h"
#include "sim/VirtualBoard.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <numeric>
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
using Packet = std::array<std::uint8_t, bridge::kPacketSize>;

constexpr int kWarmUp = 500;
constexpr int kBlock = 100;
constexpr std::size_t kAnswer = 5;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

// Answers every 70 bytes with 7E 00 00 00 00 and does nothing else.
class BareResponder {
public:
    BareResponder() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128];
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            ptsname_r(master, name, sizeof name) != 0) {
            Fail("no pseudo-terminal");
        }
        path = name;
        termios mode{};
        tcgetattr(master, &mode);
        cfmakeraw(&mode);
        cfsetspeed(&mode, B19200);
        tcsetattr(master, TCSANOW, &mode);
        wake = eventfd(0, EFD_CLOEXEC);
        thread = std::thread([this] { Serve(); });
    }
    ~BareResponder() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake, &one, sizeof one);
        thread.join();
        close(wake);
        close(master);
    }
    BareResponder(const BareResponder&) = delete;
    BareResponder& operator=(const BareResponder&) = delete;

    const std::string& DevicePath() const { return path; }

private:
    void Serve() {
        static constexpr std::uint8_t kStatus[kAnswer] = {0x7E, 0, 0, 0, 0};
        std::uint8_t buffer[4096];
        std::size_t pending = 0;
        for (;;) {
            pollfd fds[2] = {{wake, POLLIN, 0}, {master, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[0].revents != 0) {
                return;
            }
            const ssize_t count = read(master, buffer, sizeof buffer);
            if (count <= 0) {
                continue;
            }
            for (pending += static_cast<std::size_t>(count); pending >= bridge::kPacketSize;
                 pending -= bridge::kPacketSize) {
                [[maybe_unused]] const auto written = write(master, kStatus, sizeof kStatus);
            }
        }
    }

    int master = -1;
    int wake = -1;
    std::string path;
    std::thread thread;
};

// A raw descriptor on the tool's side of a pseudo-terminal, in the mode the serial class sets.
class RawPort {
public:
    explicit RawPort(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd < 0) {
            Fail("cannot open " + path);
        }
        termios mode{};
        tcgetattr(fd, &mode);
        cfmakeraw(&mode);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &mode);
    }
    ~RawPort() { close(fd); }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    // The fewest system calls an exchange can take: one write, then blocking reads.
    bool Exchange(const Packet& packet, bool purge = false) {
        std::uint8_t answer[kAnswer];
        if (purge) {
            tcflush(fd, TCIOFLUSH);
        }
        return write(fd, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size()) &&
               ReadAnswer(answer, false) && answer[0] == 0x7E && answer[3] == 0;
    }

    // The calls the serial class makes for SendCommand (with the purge), without the class.
    bool ExchangeInPieces(const Packet& packet, bool purge = true) {
        static constexpr std::size_t kPieces[][2] = {{0, 32}, {32, 32}, {64, 6}};
        std::uint8_t answer[kAnswer];
        if (purge) {
            tcflush(fd, TCIOFLUSH);
        }
        for (const auto& [offset, count] : kPieces) {
            if (write(fd, packet.data() + offset, count) != static_cast<ssize_t>(count)) {
                return false;
            }
        }
        return ReadAnswer(answer, true) && answer[0] == 0x7E && answer[3] == 0;
    }

private:
    bool ReadAnswer(std::uint8_t* answer, bool pollFirst) {
        std::size_t got = 0;
        while (got < kAnswer) {
            if (pollFirst) {
                pollfd in{fd, POLLIN, 0};
                if (poll(&in, 1, 1000) <= 0) {
                    return false;
                }
            }
            const ssize_t count = read(fd, answer + got, kAnswer - got);
            if (count <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(count);
        }
        return true;
    }

    int fd;
};

class EnginePort {
public:
    explicit EnginePort(const std::string& path) {
        if (engine.OpenPortByName(path.c_str()) != 0) {
            Fail("the engine cannot open " + path);
        }
    }
    bool Exchange(const Packet& packet) {
        std::uint8_t answer[kAnswer] = {};
        return engine.SendCommand(packet.data(), answer, kAnswer) == 0 && answer[0] == 0x7E &&
               answer[3] == 0;
    }

private:
    spartanConfig engine;
};

Packet MakePacket(std::initializer_list<std::uint8_t> head) {
    Packet packet{};
    std::copy(head.begin(), head.end(), packet.begin());
    return packet;
}

// Chip select low and a page program begun, so that the measured packets (64 bytes of page
// data, the most common packet of a run) go into the flash as in a run.
void StartPageProgram(RawPort& port) {
    for (const Packet& packet :
         {MakePacket({0x7E, 0, 1, 2}), MakePacket({0x7E, 8, 1, 2, 0}),
          MakePacket({0x7E, 9, 1, 2, 1}), MakePacket({0x7E, 9, 1, 2, 0}),
          MakePacket({0x7E, 7, 1, 0x06}), MakePacket({0x7E, 9, 1, 2, 1}),
          MakePacket({0x7E, 9, 1, 2, 0}), MakePacket({0x7E, 3, 1, 4, 0, 0, 0x02, 0, 0, 0})}) {
        if (!port.Exchange(packet)) {
            Fail("the virtual board refused the page program set-up");
        }
    }
}

Packet PageDataPacket() {
    Packet packet = MakePacket({0x7E, 3, 1, 64});
    for (std::size_t i = 6; i < packet.size(); ++i) {
        packet[i] = static_cast<std::uint8_t>(i * 7);
    }
    return packet;
}

struct Way {
    const char* key;
    const char* name;
    std::function<bool()> exchange;
    std::vector<double> micros{};
    // Exchanges whose answer missed the read time-out (a busy machine); the next purge clears
    // what arrives late, so the measurement goes on unless they become many.
    int failures = 0;
};

struct Summary {
    double median = 0, p99 = 0, mean = 0, min = 0;
};

Summary Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
    };
    const double sum = std::accumulate(values.begin(), values.end(), 0.0);
    return {at(0.5), at(0.99), sum / static_cast<double>(values.size()), values.front()};
}

void Measure(std::vector<Way>& ways, int samples) {
    for (Way& way : ways) {
        for (int i = 0; i < kWarmUp; ++i) {
            way.exchange();
        }
        way.micros.reserve(static_cast<std::size_t>(samples));
    }
    for (int done = 0; done < samples; done += kBlock) {
        for (Way& way : ways) {
            for (int i = 0; i < kBlock; ++i) {
                const auto start = Clock::now();
                const bool ok = way.exchange();
                way.micros.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                if (!ok && ++way.failures > samples / 100) {
                    Fail(std::string("more than 1 % of the exchanges failed: ") + way.name);
                }
            }
        }
    }
}

void PrintTable(const std::vector<Way>& ways) {
    std::printf("One exchange (70-byte packet, 5-byte answer) on a pseudo-terminal, %zu samples "
                "each, microseconds\n\n",
                ways.front().micros.size());
    std::printf("%-42s %9s %9s %9s %9s %9s\n", "way", "median", "p99", "mean", "min", "failed");
    for (const Way& way : ways) {
        const Summary s = Summarise(way.micros);
        std::printf("%-42s %9.1f %9.1f %9.1f %9.1f %9d\n", way.name, s.median, s.p99, s.mean, s.min,
                    way.failures);
    }
    const double bare = Summarise(ways[0].micros).median;
    const auto median = [&](const char* key) {
        for (const Way& way : ways) {
            if (std::strcmp(way.key, key) == 0) {
                return Summarise(way.micros).median;
            }
        }
        return 0.0;
    };
    std::printf("\nengine / bare loop (bare responder, medians): %.3f\n", median("engine") / bare);
    std::printf("engine / bare loop in the same pieces (medians): %.3f\n",
                median("engine") / median("bare_pieces"));
    std::printf("virtual board over bare responder (bare loop, medians): %+.1f us\n",
                median("bare_board") - bare);
}

void PrintJson(const std::vector<Way>& ways) {
    std::printf("{");
    for (std::size_t i = 0; i < ways.size(); ++i) {
        const Summary s = Summarise(ways[i].micros);
        std::printf("%s\"%s\": {\"samples\": %zu, \"median_us\": %.3f, \"p99_us\": %.3f, "
                    "\"mean_us\": %.3f, \"min_us\": %.3f, \"failures\": %d}",
                    i ? ", " : "", ways[i].key, ways[i].micros.size(), s.median, s.p99, s.mean,
                    s.min, ways[i].failures);
    }
    std::printf("}\n");
}

} // namespace

int main(int argc, char** argv) {
    int samples = 20000;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
            samples = std::max(kBlock, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else {
            std::fprintf(stderr, "usage: exchange_cost [--samples N] [--json]\n");
            return 2;
        }
    }
    try {
        BareResponder bare;
        sim::VirtualBoard board({.chip = "nor-16m", .keepTranscript = false});
        // The raw descriptors first: the serial class then takes the devices for its own.
        RawPort bareRaw(bare.DevicePath());
        RawPort boardRaw(board.DevicePath());
        EnginePort bareEngine(bare.DevicePath());
        EnginePort boardEngine(board.DevicePath());
        StartPageProgram(boardRaw);

        const Packet packet = PageDataPacket();
        std::vector<Way> ways;
        ways.push_back(
            {"bare", "bare loop, bare responder", [&] { return bareRaw.Exchange(packet); }});
        ways.push_back({"bare_purge", "bare loop with purge, bare responder",
                        [&] { return bareRaw.Exchange(packet, true); }});
        ways.push_back({"bare_pieces_no_purge", "bare loop in pieces without purge, bare responder",
                        [&] { return bareRaw.ExchangeInPieces(packet, false); }});
        ways.push_back({"bare_pieces", "bare loop in pieces, bare responder",
                        [&] { return bareRaw.ExchangeInPieces(packet); }});
        ways.push_back(
            {"engine", "engine, bare responder", [&] { return bareEngine.Exchange(packet); }});
        ways.push_back(
            {"bare_board", "bare loop, virtual board", [&] { return boardRaw.Exchange(packet); }});
        ways.push_back({"engine_board", "engine, virtual board",
                        [&] { return boardEngine.Exchange(packet); }});
        Measure(ways, samples);
        if (json) {
            PrintJson(ways);
        } else {
            PrintTable(ways);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exchange_cost: %s\n", e.what());
        return 1;
    }
    return 0;
}
