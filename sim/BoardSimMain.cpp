// ostrum-board-sim: the virtual board as a program, served on a pseudo-terminal until it is
// told to stop (SIGINT, SIGTERM) or, with --once, until a client has used it and let go.
#include "ComRegistration.h"
#include "OstrumVersion.h"
#include "StateFile.h"
#include "VirtualBoard.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Exit status for any failure before serving, and for failing to save the state at the end.
constexpr int SetupFailed = 2;

// Raw command-line values. chipGiven tells an explicit --chip apart from the default, so a saved
// state may replace the default chip but conflicts with an explicit one.
struct Settings {
    std::string chip = "nor-16m";
    bool chipGiven = false;
    int com = 0;
    std::string statePath;
    std::string imagePath;
    std::optional<bool> powerOfTwoPages;
    sim::Timing timing = sim::Timing::Fast;
    int busyPolls = 1;
    std::optional<std::uint32_t> latencyUs;
    sim::LinkTiming link;
    std::vector<std::string> faults;
    std::string transcriptPath;
    bool once = false;
};

const char* const HelpFooter = R"(
The first line on stdout names the device, followed by the COM name when --com registered
one ("/dev/pts/7 COM99"). SIGINT or SIGTERM ends the board: the state is saved, the COM
name removed, and a last line sums up the packets served and the FPGA's state.

Timing: "fast" answers every packet at once and keeps the flash busy for --busy-polls
status reads after each program or erase. "realistic" keeps the flash busy for the chip's
datasheet time (serial NOR page 0.64 ms, sector 0.6 s; DataFlash page 14 ms, block 45 ms)
and paces the bridge as a full-speed USB device: it carries out one packet after another,
each taking --packet-us plus 8 clocks of --spi-khz for every byte it shifts; its receive
buffer holds --receive-packets packets, and further ones wait on the host's side (none is
lost, as with USB flow control); an answer leaves at the first USB frame boundary
(--usb-frame-us) after its packet is done, several in one frame when they are ready. So a
client that waits for every answer makes one exchange a frame, and one that sends several
packets ahead gets their answers together. These values are assumptions, not measurements
of a real board. With realistic timing the last line also gives the flash's busy time.

Faults (--fault, repeatable; each strikes once):
  KIND[@CRITERION[,CRITERION...][#N]][:PARAMETER[,PARAMETER...]]
  KIND       fail      answer with a failure status, without carrying the packet out
             drop      carry the packet out, send no answer
             garbage   carry the packet out, answer with a wrong start byte
             hangup    close the pseudo-terminal: the board vanishes
             staybusy  carry the packet out, then the flash stays busy for ever
             flipbit   the next program of the page holding ADDRESS leaves BIT inverted
             slow      carry the packet out, answer after DELAY milliseconds
  CRITERION  packet=N   the packet with this number (from 1)
             command=N  packets of bridge command N (0, 2, 3, 7, 8, 9)
             opcode=N   packets that shift flash opcode N in as a command's first byte
             prefix=HEX packets that begin with these bytes (7e09010401: restart line high)
  #N         the N-th packet that matches (default the first)
  PARAMETER  address=N, bit=0-7 (flipbit); delay=MS (slow)
  Numbers are decimal or 0x hex. Examples:
    --fault hangup@packet=120   --fault fail@opcode=0x02#5   --fault staybusy@opcode=0xd8
    --fault flipbit@opcode=0x02:address=0x100,bit=3   --fault slow@command=2#3:delay=200
)";

// Opens the file at its end so that tellg gives the size, then seeks back and reads it whole. If
// the file cannot be opened, the size is 0 and the failed stream is reported as "cannot be read".
std::optional<std::vector<std::uint8_t>> ReadImage(const std::string& path, std::string& error) {
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) {
        error = path + ": not a regular file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> image(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!in) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    return image;
}

// Options for the board from the settings and the saved state, if there is one.
std::optional<sim::BoardOptions> BoardOptionsFrom(const Settings& settings, std::string& error) {
    sim::BoardOptions options;
    options.chip = settings.chip;
    options.timing = settings.timing;
    options.busyPolls = settings.busyPolls;
    options.latencyUs = settings.latencyUs;
    options.link = settings.link;
    options.transcriptPath = settings.transcriptPath;
    // The in-memory transcript is turned off; the transcript is written only to the --transcript
    // file, if one is given.
    options.keepTranscript = false;
    std::error_code code;
    // The error_code overload makes a failed existence check count as "no state yet", so the first
    // run starts afresh and the state is created at exit.
    if (!settings.statePath.empty() && std::filesystem::exists(settings.statePath, code)) {
        auto state = sim::LoadBoardState(settings.statePath, error);
        if (!state) {
            return std::nullopt;
        }
        if (settings.chipGiven && state->chip != settings.chip) {
            error = settings.statePath + " holds a " + state->chip + ", not a " + settings.chip;
            return std::nullopt;
        }
        options.chip = state->chip;
        options.image = std::move(state->contents);
        options.powerOfTwoPages = state->powerOfTwoPages;
    }
    // The image overlays the saved contents. An image larger than them replaces them. A smaller
    // one is copied over their start; for example, a 4 KiB image over a 2 MiB state replaces only
    // the first 4 KiB.
    if (!settings.imagePath.empty()) {
        auto image = ReadImage(settings.imagePath, error);
        if (!image) {
            return std::nullopt;
        }
        if (image->size() > options.image.size()) {
            options.image = std::move(*image);
        } else {
            std::copy(image->begin(), image->end(), options.image.begin());
        }
    }
    // An explicit --page-mode wins over the page mode saved in the state.
    if (settings.powerOfTwoPages) {
        options.powerOfTwoPages = settings.powerOfTwoPages;
    }
    return options;
}

// Stops at the first spec that does not parse; ParseFault has already filled in the error.
bool AddFaults(sim::VirtualBoard& board, const std::vector<std::string>& specs,
               std::string& error) {
    for (const auto& spec : specs) {
        const auto fault = sim::ParseFault(spec, error);
        if (!fault) {
            return false;
        }
        board.AddFault(*fault);
    }
    return true;
}

// Blocks the stop signals in every thread to come; the main thread takes them with
// sigtimedwait.
sigset_t BlockStopSignals() {
    // SIGHUP is blocked and waited for as well. This has to run before the board exists, so that
    // its threads inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// A virtual board is powered off and on by ending it and starting it again from its state.
std::string PowerCycleAdvice(const Settings& settings) {
    // Without a state file the flash contents are lost at exit, so the only way to get the
    // switched mode is to ask for it directly.
    if (settings.statePath.empty()) {
        return "this board has no --state, so start the next one with --page-mode power-of-two "
               "(its flash starts afresh)";
    }
    return "end this board (Ctrl-C) and start it again with --state " + settings.statePath;
}

// Polls every 20 ms. It ends on a stop signal, on a hang-up fault, or, with --once, as soon as at
// least one client has left.
void ServeUntilDone(const sim::VirtualBoard& board, const sigset_t& stopSignals,
                    const Settings& settings) {
    const timespec tick{0, 20'000'000};
    // Starts from the current pending flag, so the notice is printed once, and only for a switch
    // that is recorded while serving.
    bool switchTold = board.PageSizeSwitchPending();
    while (!board.HungUp() && !(settings.once && board.ClientsLeft() > 0)) {
        // sigtimedwait returns the signal number when a stop signal arrives and -1 when the tick
        // runs out, so the wait also sets the polling period.
        if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
            return;
        }
        if (!switchTold && board.PageSizeSwitchPending()) {
            std::cerr << "ostrum-board-sim: the DataFlash has recorded the switch to power-of-two "
                         "pages; like the real chip it works on in standard pages until it is "
                         "powered off and on: "
                      << PowerCycleAdvice(settings) << std::endl;
            switchTold = true;
        }
    }
}

// Builds the closing line; the flash's busy time is shown only with realistic timing.
std::string Summary(const sim::VirtualBoard& board, bool realistic) {
    const sim::FpgaState fpga = board.Fpga();
    std::string line = "ostrum-board-sim: served " + std::to_string(board.PacketsServed()) +
                       " packets; FPGA " + (fpga.configured ? "configured" : "not configured") +
                       " (" + std::to_string(fpga.restarts) + " restarts)";
    if (board.HungUp()) {
        line += "; hung up";
    }
    if (board.PageSizeSwitchPending()) {
        line += "; DataFlash page-size switch recorded (it applies at the next start from --state)";
    }
    if (realistic) {
        char busy[64];
        // The busy time is converted from µs to seconds with three decimals; for example 1234567
        // µs prints as "1.235 s".
        std::snprintf(busy, sizeof busy, "; flash busy %.3f s",
                      static_cast<double>(board.FlashBusyUs()) / 1e6);
        line += busy;
    }
    return line;
}

// The order is fixed: signals are blocked, the options resolved, the board built, faults added and
// the COM name registered, and only then is the device line printed for clients. After serving,
// the state is saved, the COM name removed and the summary printed.
int Run(const Settings& settings) {
    const sigset_t stopSignals = BlockStopSignals();
    std::string error;
    auto options = BoardOptionsFrom(settings, error);
    if (!options) {
        std::cerr << "ostrum-board-sim: " << error << '\n';
        return SetupFailed;
    }
    std::optional<sim::VirtualBoard> board;
    try {
        // The board constructor throws std::invalid_argument for an unknown chip, an oversized
        // image or an unwritable transcript; each becomes a setup failure.
        board.emplace(std::move(*options));
    } catch (const std::exception& e) {
        std::cerr << "ostrum-board-sim: " << e.what() << '\n';
        return SetupFailed;
    }
    if (!AddFaults(*board, settings.faults, error)) {
        std::cerr << "ostrum-board-sim: " << error << '\n';
        return SetupFailed;
    }
    sim::ComRegistration com;
    if (settings.com > 0 && !com.Register(settings.com, board->DevicePath(), error)) {
        std::cerr << "ostrum-board-sim: " << error << '\n';
        return SetupFailed;
    }
    // This must be the first stdout line, with endl flushing it, because clients read the device
    // path from it.
    std::cout << board->DevicePath() << (settings.com > 0 ? " " + com.Name() : "") << std::endl;

    ServeUntilDone(*board, stopSignals, settings);

    int status = 0;
    if (!settings.statePath.empty()) {
        // A pending switch to power-of-two pages is saved as power-of-two, so it applies when the
        // next board starts from this state, as a power cycle would.
        const sim::SavedBoard state{std::string(board->Chip().name),
                                    board->PowerOfTwoPages() || board->PageSizeSwitchPending(),
                                    board->Flash()};
        // A failed save sets the exit status but still lets the COM name be removed and the
        // summary be printed.
        if (!sim::SaveBoardState(settings.statePath, state, error)) {
            std::cerr << "ostrum-board-sim: " << error << '\n';
            status = SetupFailed;
        }
    }
    com.Remove();
    std::cout << Summary(*board, settings.timing == sim::Timing::Realistic) << std::endl;
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    CLI::App app{"ostrum-board-sim: a virtual Ostrum V2 board (bridge, flash chip, FPGA) on a "
                 "pseudo-terminal"};
    app.footer(HelpFooter);
    app.set_version_flag("--version", std::string("ostrum-board-sim ") + OSTRUM_VERSION_FULL);
    // IsMember limits --chip to the names the flash models know.
    app.add_option("--chip", settings.chip, "Flash chip on the board")
        ->check(CLI::IsMember(sim::ChipNames()))
        ->default_str(settings.chip);
    app.add_option("--com", settings.com,
                   "Register as COM<N> in the serial port directory (removed on exit)")
        ->check(CLI::Range(1, 100));
    app.add_option("--state", settings.statePath,
                   "Flash contents and DataFlash page mode: loaded at start if the file exists, "
                   "saved at exit (a recorded page-size switch applies at the next start)");
    app.add_option("--image", settings.imagePath, "Preload the flash from address 0 with FILE")
        ->check(CLI::ExistingFile);
    // CheckedTransformer maps the case-insensitive words to values and rejects any other word.
    std::map<std::string, bool> pageModes{{"standard", false}, {"power-of-two", true}};
    app.add_option("--page-mode", settings.powerOfTwoPages,
                   "DataFlash page mode at power-up, over the saved state (default standard)")
        ->transform(CLI::CheckedTransformer(pageModes, CLI::ignore_case).description(""))
        ->type_name("standard|power-of-two");
    std::map<std::string, sim::Timing> timings{{"fast", sim::Timing::Fast},
                                               {"realistic", sim::Timing::Realistic}};
    app.add_option("--timing", settings.timing, "fast or realistic (default fast)")
        ->transform(CLI::CheckedTransformer(timings, CLI::ignore_case).description(""))
        ->type_name("fast|realistic");
    app.add_option("--busy-polls", settings.busyPolls,
                   "Fast timing: status reads that show busy after a program or erase")
        ->check(CLI::Range(0, 1'000'000))
        ->default_str("1");
    app.add_option("--latency-us", settings.latencyUs,
                   "Wait this long before every answer (default 0)");
    app.add_option("--usb-frame-us", settings.link.frameUs,
                   "Realistic timing: USB frame time; answers leave at frame boundaries "
                   "(0: at once)")
        ->check(CLI::Range(0u, 1'000'000u))
        ->default_str(std::to_string(settings.link.frameUs));
    app.add_option("--spi-khz", settings.link.spiKHz,
                   "Realistic timing: the bridge's SPI clock in kHz (0: bytes take no time)")
        ->check(CLI::Range(0u, 1'000'000u))
        ->default_str(std::to_string(settings.link.spiKHz));
    app.add_option("--packet-us", settings.link.packetUs,
                   "Realistic timing: the bridge's own time per packet, bus time aside")
        ->check(CLI::Range(0u, 1'000'000u))
        ->default_str(std::to_string(settings.link.packetUs));
    app.add_option("--receive-packets", settings.link.receivePackets,
                   "Realistic timing: packets the bridge's receive buffer holds")
        ->check(CLI::Range(1u, 4096u))
        ->default_str(std::to_string(settings.link.receivePackets));
    app.add_option("--fault", settings.faults, "Inject a fault (syntax below); repeatable")
        ->type_name("SPEC");
    app.add_option("--transcript", settings.transcriptPath,
                   "Write every packet, answer, flash command and FPGA restart as JSON lines");
    app.add_flag("--once", settings.once, "Exit when a client has used the port and closed it");
    // CLI11_PARSE returns from main on a parse error, --help or --version.
    CLI11_PARSE(app, argc, argv);
    // Recorded after parsing, because only the parser knows whether --chip appeared.
    settings.chipGiven = app.count("--chip") > 0;
    return Run(settings);
}
