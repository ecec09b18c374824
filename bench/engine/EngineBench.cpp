// Measures the engine against the virtual board: a whole ConfigureBoard and VerifyConfiguration
// of a 2 MiB file on the two 16-Mbit chips, beside the bare pseudo-terminal round trip of one
// exchange measured in the same run.
//
//   engine_bench [--size BYTES] [--round-trips N]
#include "engine/spartanConfig.h"
#include "sim/VirtualBoard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Row {
    std::string chip;
    std::string what;
    std::uint64_t exchanges;
    double seconds;
    std::uint32_t result;
    double PerExchange() const { return exchanges ? seconds * 1e6 / exchanges : 0; }
};

// The status command the round trips send: pin 4 of port 1 driven low.
std::vector<std::uint8_t> LevelPacket() {
    std::vector<std::uint8_t> packet(70, 0);
    packet[0] = 0x7E;
    packet[1] = 9;
    packet[2] = 1;
    packet[3] = 4;
    return packet;
}

// The packet in the link's three pieces, then a read of the 5-byte answer: no serial class, no
// engine.
bool BareRoundTrip(int fd, const std::vector<std::uint8_t>& packet) {
    const std::size_t pieces[][2] = {{0, 32}, {32, 32}, {64, 6}};
    for (const auto& piece : pieces) {
        if (write(fd, packet.data() + piece[0], piece[1]) != static_cast<ssize_t>(piece[1])) {
            return false;
        }
    }
    std::uint8_t answer[5];
    std::size_t got = 0;
    while (got < sizeof answer) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) {
            return false;
        }
        const ssize_t n = read(fd, answer + got, sizeof answer - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return answer[0] == 0x7E && answer[3] == 0;
}

Row MeasureBare(const std::string& chip, const std::string& device, int count, const char* when) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios attributes{};
    tcgetattr(fd, &attributes);
    cfmakeraw(&attributes);
    tcsetattr(fd, TCSANOW, &attributes);
    const std::vector<std::uint8_t> packet = LevelPacket();
    const Clock::time_point start = Clock::now();
    int done = 0;
    while (done < count && BareRoundTrip(fd, packet)) {
        ++done;
    }
    const double seconds = Seconds(Clock::now() - start);
    close(fd);
    return {chip, std::string("bare pty round trip, ") + when, static_cast<std::uint64_t>(done),
            seconds, done == count ? 0u : 1u};
}

Row MeasureSendCommand(const std::string& chip, spartanConfig& engine, int count) {
    const std::vector<std::uint8_t> packet = LevelPacket();
    std::uint8_t response[5];
    std::uint32_t rc = 0;
    engine.ResetExchangeCount();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count && rc == 0; ++i) {
        std::memset(response, 0, sizeof response);
        rc = engine.SendCommand(packet.data(), response, sizeof response);
    }
    return {chip, "SendCommand alone", engine.ExchangeCount(), Seconds(Clock::now() - start), rc};
}

template <typename Operation>
Row MeasureOperation(const std::string& chip, const char* what, spartanConfig& engine,
                     Operation operation) {
    engine.ResetExchangeCount();
    const Clock::time_point start = Clock::now();
    const std::uint32_t rc = operation();
    return {chip, what, engine.ExchangeCount(), Seconds(Clock::now() - start), rc};
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t size = spartanConfig::kBufferSize;
    int roundTrips = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0) {
            size = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        } else if (std::strcmp(argv[i], "--round-trips") == 0) {
            roundTrips = std::atoi(argv[i + 1]);
        }
    }

    // The file: 2 MiB of varied bytes.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("engine-bench-" + std::to_string(getpid()));
    {
        std::vector<char> bytes(size);
        std::uint32_t x = 12345;
        for (char& byte : bytes) {
            x = x * 1103515245 + 12345;
            byte = static_cast<char>(x >> 16);
        }
        std::ofstream(file, std::ios::binary).write(bytes.data(), size);
    }

    std::vector<Row> rows;
    for (const std::string chip : {"nor-16m", "dataflash-16m"}) {
        sim::BoardOptions options;
        options.chip = chip;
        options.timing = sim::Timing::Fast;
        options.busyPolls = 1;
        options.powerOfTwoPages = true;
        options.keepTranscript = false;
        sim::VirtualBoard board(options);

        // The bare round trip before and after the engine's work, so that a change in the
        // machine's load during the run shows.
        rows.push_back(MeasureBare(chip, board.DevicePath(), roundTrips, "before"));
        spartanConfig engine;
        if (engine.OpenPortByName(board.DevicePath().c_str()) != 0 ||
            engine.LoadFile(file.wstring().c_str()) != 0) {
            std::fprintf(stderr, "engine_bench: cannot open the board or load the file\n");
            return 1;
        }
        rows.push_back(MeasureSendCommand(chip, engine, roundTrips));
        rows.push_back(MeasureOperation(chip, "ConfigureBoard", engine,
                                        [&] { return engine.ConfigureBoard(1); }));
        rows.push_back(MeasureOperation(chip, "VerifyConfiguration", engine,
                                        [&] { return engine.VerifyConfiguration(1); }));
        engine.ClosePort();
        rows.push_back(MeasureBare(chip, board.DevicePath(), roundTrips, "after"));
    }
    std::filesystem::remove(file);

    std::printf("Engine on the virtual board (fast timing), file of %u bytes\n\n", size);
    std::printf("%-14s %-28s %10s %9s %12s %9s %s\n", "chip", "what", "exchanges", "wall s",
                "us/exchange", "vs bare", "result");
    bool ok = true;
    for (std::size_t first = 0; first < rows.size(); first += 5) {
        // Reference: the mean of the two bare round trips around the engine's work.
        const double bare = (rows[first].PerExchange() + rows[first + 4].PerExchange()) / 2;
        for (std::size_t i = first; i < first + 5; ++i) {
            const Row& row = rows[i];
            char versus[16] = "";
            if (row.what.rfind("bare", 0) != 0 && bare > 0) {
                std::snprintf(versus, sizeof versus, "%+.1f%%",
                              (row.PerExchange() / bare - 1) * 100);
            }
            std::printf("%-14s %-28s %10llu %9.2f %12.1f %9s %u\n", row.chip.c_str(),
                        row.what.c_str(), static_cast<unsigned long long>(row.exchanges),
                        row.seconds, row.PerExchange(), versus, row.result);
            ok = ok && row.result == 0;
        }
    }
    std::printf("\nbare: one packet written in the link's three pieces (32, 32, 6 bytes) and its\n"
                "5-byte answer read, with plain system calls on the same board; \"vs bare\": time\n"
                "per exchange over the mean of the bare round trips before and after.\n");
    return ok ? 0 : 1;
}
