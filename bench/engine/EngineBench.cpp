// Measures the engine against the virtual board: a whole ConfigureBoard and VerifyConfiguration
// of a 2 MiB file on the two 16-Mbit chips, beside the bare pseudo-terminal round trip of one
// exchange measured in the same run.
//
//   engine_bench [--size BYTES] [--round-trips N] [--repetitions N]
#include "engine/spartanConfig.h"
#include "sim/VirtualBoard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// Converts a steady-clock duration to seconds as a double, keeping the part below one second.
double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Processor time of the calling thread (the engine's side of the link, not the board's), in
// seconds: what other programs on the machine disturb least.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Joins whole seconds and nanoseconds into one value, so 2 s and 500000000 ns give 2.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Wall and processor time since it was made.
struct Stopwatch {
    // Both starting points are taken when the object is built, so a Stopwatch declared just before
    // a loop times exactly that loop; Wall and Cpu only read, which lets callers keep it const.
    Clock::time_point wall = Clock::now();
    double cpu = CpuSeconds();
    double Wall() const { return Seconds(Clock::now() - wall); }
    double Cpu() const { return CpuSeconds() - cpu; }
};

// One line of the table: exchanges counted, wall and thread processor seconds, and a result that
// is 0 only when the measured work succeeded.
struct Row {
    std::string chip;
    std::string what;
    std::uint64_t exchanges;
    double seconds;
    double cpuSeconds;
    std::uint32_t result;
    // Microseconds per exchange; no exchanges gives 0 instead of a division by zero. For example,
    // 2 s over 20000 exchanges gives 100 us.
    double PerExchange() const { return exchanges ? seconds * 1e6 / exchanges : 0; }
    double CpuPerExchange() const { return exchanges ? cpuSeconds * 1e6 / exchanges : 0; }
};

// The status command the round trips send: pin 4 of port 1 driven low.
std::vector<std::uint8_t> LevelPacket() {
    // The 70 bytes match the three pieces written below (32 + 32 + 6); every byte after the fourth
    // stays zero.
    std::vector<std::uint8_t> packet(70, 0);
    packet[0] = 0x7E;
    packet[1] = 9;
    packet[2] = 1;
    packet[3] = 4;
    return packet;
}

// The packet in the link's three pieces, then a read of the 5-byte answer: no serial class, no
// engine.
bool BareRoundTrip(int fd, const std::vector<std::uint8_t>& packet, bool purge) {
    if (purge) {
        tcflush(fd, TCIOFLUSH);
    }
    // Offsets and lengths that cover the 70-byte packet as 32, 32 and 6 bytes; a short write of
    // any piece fails the round trip.
    const std::size_t pieces[][2] = {{0, 32}, {32, 32}, {64, 6}};
    for (const auto& piece : pieces) {
        if (write(fd, packet.data() + piece[0], piece[1]) != static_cast<ssize_t>(piece[1])) {
            return false;
        }
    }
    std::uint8_t answer[5];
    std::size_t got = 0;
    // A pseudo-terminal may hand over the 5 bytes in several reads, so this loops until all have
    // arrived. Each wait lasts at most one second, and a time-out, an error or end of file fails
    // the round trip.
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
    // Only an answer that starts with 0x7E and has a zero fourth byte counts as a success.
    return answer[0] == 0x7E && answer[3] == 0;
}

// Opens the device on its own in raw mode and runs round trips until count is reached or one
// fails. The row's result is 0 only when all count round trips succeeded.
Row MeasureBare(const std::string& chip, const std::string& device, int count, const char* what,
                bool purge = false) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios attributes{};
    tcgetattr(fd, &attributes);
    cfmakeraw(&attributes);
    tcsetattr(fd, TCSANOW, &attributes);
    const std::vector<std::uint8_t> packet = LevelPacket();
    const Stopwatch watch;
    int done = 0;
    while (done < count && BareRoundTrip(fd, packet, purge)) {
        ++done;
    }
    // The times are read before close, so closing the descriptor is not part of the measurement.
    const Row row{chip,         what,        static_cast<std::uint64_t>(done),
                  watch.Wall(), watch.Cpu(), done == count ? 0u : 1u};
    close(fd);
    return row;
}

// Sends the same packet count times and stops at the first non-zero return code. Exchanges come
// from the engine's own counter (after minus before), not from the loop index.
Row MeasureSendCommand(const std::string& chip, spartanConfig& engine, int count) {
    const std::vector<std::uint8_t> packet = LevelPacket();
    std::uint8_t response[5];
    std::uint32_t rc = 0;
    const std::uint64_t before = engine.ExchangeCount();
    const Stopwatch watch;
    for (int i = 0; i < count && rc == 0; ++i) {
        // Cleared each time so that no earlier answer is left in the buffer.
        std::memset(response, 0, sizeof response);
        rc = engine.SendCommand(packet.data(), response, sizeof response);
    }
    return {chip, "SendCommand alone", engine.ExchangeCount() - before, watch.Wall(), watch.Cpu(),
            rc};
}

// Times one whole engine operation. Its exchanges are the difference of ExchangeCount around the
// call, so the per-exchange figure divides the operation's time by the exchanges that operation
// made.
template <typename Operation>
Row MeasureOperation(const std::string& chip, const char* what, spartanConfig& engine,
                     Operation operation) {
    const std::uint64_t before = engine.ExchangeCount();
    const Stopwatch watch;
    const std::uint32_t rc = operation();
    return {chip, what, engine.ExchangeCount() - before, watch.Wall(), watch.Cpu(), rc};
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t size = spartanConfig::kBufferSize;
    int roundTrips = 20000;
    int repetitions = 3;
    // Arguments are read as flag and value pairs: an unknown flag skips its value, and a last flag
    // with no value is ignored. Repetitions are kept at 1 or more.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0) {
            size = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        } else if (std::strcmp(argv[i], "--repetitions") == 0) {
            repetitions = std::max(1, std::atoi(argv[i + 1]));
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
            // A fixed seed with a linear congruential step that wraps in 32 bits; each byte takes
            // bits 16 to 23 of the state. Every run therefore writes the same file.
            x = x * 1103515245 + 12345;
            byte = static_cast<char>(x >> 16);
        }
        // The name includes the process id, so two runs at the same time write different files.
        std::ofstream(file, std::ios::binary).write(bytes.data(), size);
    }

    // Each repetition measures everything once; the figures are medians over them, beside the
    // fastest, which a busy machine disturbs least.
    constexpr std::size_t kRowsPerChip = 6;
    // Indexed as reps[repetition][row]. Each chip adds six rows in a fixed order: bare before,
    // bare with purge, SendCommand, ConfigureBoard, VerifyConfiguration, bare after. The printing
    // below depends on this order.
    std::vector<std::vector<Row>> reps;
    for (int rep = 0; rep < repetitions; ++rep) {
        std::vector<Row>& rows = reps.emplace_back();
        // A new board for each chip in each repetition, so no state carries over from earlier
        // work.
        for (const std::string chip : {"nor-16m", "dataflash-16m"}) {
            sim::BoardOptions options;
            options.chip = chip;
            options.timing = sim::Timing::Fast;
            options.busyPolls = 1;
            options.powerOfTwoPages = true;
            options.keepTranscript = false;
            sim::VirtualBoard board(options);

            // The bare round trip before and after the engine's work.
            rows.push_back(
                MeasureBare(chip, board.DevicePath(), roundTrips, "bare round trip, before"));
            // Flushes both queues before each round trip, which shows what the link's purge costs
            // on its own.
            rows.push_back(
                MeasureBare(chip, board.DevicePath(), roundTrips, "bare round trip + purge", true));
            // The engine opens the device only after the two bare rows have closed theirs, and
            // closes it before the last bare row opens it again, so the descriptors never overlap.
            spartanConfig engine;
            if (engine.OpenPortByName(board.DevicePath().c_str()) != 0 ||
                engine.LoadFile(file.wstring().c_str()) != 0) {
                std::fprintf(stderr, "engine_bench: cannot open the board or load the file\n");
                return 1;
            }
            rows.push_back(MeasureSendCommand(chip, engine, roundTrips));
            // Verification runs after configuration on the same engine and the same loaded file.
            rows.push_back(MeasureOperation(chip, "ConfigureBoard", engine,
                                            [&] { return engine.ConfigureBoard(1); }));
            rows.push_back(MeasureOperation(chip, "VerifyConfiguration", engine,
                                            [&] { return engine.VerifyConfiguration(1); }));
            engine.ClosePort();
            rows.push_back(
                MeasureBare(chip, board.DevicePath(), roundTrips, "bare round trip, after"));
        }
    }
    // Removed only after every repetition, because each repetition loads it again.
    std::filesystem::remove(file);

    // The smallest value over all repetitions for one row index. Row indices line up across
    // repetitions because each one adds rows in the same order.
    auto best = [&](std::size_t index, auto measure) {
        double value = measure(reps[0][index]);
        for (const auto& rows : reps) {
            value = std::min(value, measure(rows[index]));
        }
        return value;
    };
    // The median over the repetitions of the rows given (both bare rows pool together).
    auto median = [&](std::initializer_list<std::size_t> indices, auto measure) {
        std::vector<double> values;
        for (const auto& rows : reps) {
            for (std::size_t index : indices) {
                values.push_back(measure(rows[index]));
            }
        }
        std::sort(values.begin(), values.end());
        // An odd count takes the middle value and an even count averages the two middle ones. For
        // example, 3 repetitions of two pooled bare rows give 6 values, so the result is the mean
        // of the 3rd and 4th.
        return values.size() % 2 ? values[values.size() / 2]
                                 : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    };
    const auto wall = [](const Row& row) { return row.PerExchange(); };
    const auto cpu = [](const Row& row) { return row.CpuPerExchange(); };
    const auto seconds = [](const Row& row) { return row.seconds; };

    std::printf("Engine on the virtual board (fast timing), file of %u bytes, %d repetitions\n\n",
                size, repetitions);
    std::printf("%-14s %-24s %9s %7s %8s %8s %8s %8s %8s %s\n", "chip", "what", "exchanges",
                "wall s", "us/exch", "best", "vs bare", "cpu us", "vs bare", "result");
    bool ok = true;
    // Twelve rows with the two chips: six per chip.
    const std::size_t rowCount = reps[0].size();
    for (std::size_t first = 0; first < rowCount; first += kRowsPerChip) {
        const std::size_t last = first + kRowsPerChip - 1;
        // The baseline pools the group's first and last rows (bare before and after). The purge
        // row is not part of it and gets its own comparison against it.
        const double bare = median({first, last}, wall);
        const double bareCpu = median({first, last}, cpu);
        for (std::size_t i = first; i <= last; ++i) {
            // This row supplies only chip, label and exchange count; the printed times are medians
            // over all repetitions.
            const Row& row = reps[0][i];
            std::uint32_t result = 0;
            for (const auto& rows : reps) {
                // Keeps the first non-zero result in any repetition, so a failure in any run shows
                // up.
                result = result ? result : rows[i].result;
            }
            char versus[16] = "";
            char versusCpu[16] = "";
            // The bare rows get no comparison. For a median of 120 us against a bare 100 us, this
            // prints +20.0%.
            if (i != first && i != last) {
                std::snprintf(versus, sizeof versus, "%+.1f%%",
                              (median({i}, wall) / bare - 1) * 100);
                std::snprintf(versusCpu, sizeof versusCpu, "%+.1f%%",
                              (median({i}, cpu) / bareCpu - 1) * 100);
            }
            std::printf("%-14s %-24s %9llu %7.2f %8.1f %8.1f %8s %8.1f %8s %u\n", row.chip.c_str(),
                        row.what.c_str(), static_cast<unsigned long long>(row.exchanges),
                        median({i}, seconds), median({i}, wall), best(i, wall), versus,
                        median({i}, cpu), versusCpu, result);
            // Any failed row makes the program exit with 1.
            ok = ok && result == 0;
        }
    }
    std::printf(
        "\nMedians over the repetitions (best: the fastest one). bare: one packet written in the\n"
        "link's three pieces (32, 32, 6 bytes) and its 5-byte answer read with plain system\n"
        "calls, on the same board (+ purge: after the link's flush of both queues). us/exch:\n"
        "wall time per exchange; cpu us: processor time of the calling thread per exchange (the\n"
        "engine and the serial class, or the bare loop; not the board); vs bare: over the\n"
        "median of the bare round trips before and after.\n");
    return ok ? 0 : 1;
}
