// What the window adds to a configuration run: the same run through the Program button of the
// window and through the shared run code on an engine without a window, on fresh virtual
// boards, in one program, alternating which goes first.
//
//   app_bench [--reps N] [--size BYTES] [--chip CHIP]
//       both ways, N times each (default 3, 2,097,152 bytes, nor-16m, fast timing); a table
//   app_bench --device PATH --file IMAGE [--json]
//       one run in the window on a board that is already there (for bench/run)
//
// Runs under an X server: tests/app/run-under-xvfb build/bin/app_bench
#include "MainDlg.h"
#include "MainDlgApp.h"
#include "engine/ConfigurationRun.h"
#include "sim/VirtualBoard.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/init.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

// main supplies the entry, and wxEntryStart creates the MainDlgApp; no event loop is run, so
// CountingWindow calls OnInit itself and yields by hand.
wxIMPLEMENT_APP_NO_MAIN(MainDlgApp);

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread: steadier than the wall clock on a machine shared with others.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds joined: 2 s and 500,000,000 ns give 2.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
namespace fs = std::filesystem;

// The port every run uses: the registration links COM64 to the virtual board, and the window
// selects list index 63 for it, since the list starts at COM1.
constexpr int kCom = 64;

// For a window run processEvents stays 0; only the run without a window counts its calls.
struct Outcome {
    std::string lastLine; // the log's, or the failing step's
    bool succeeded = false;
    double seconds = 0;
    double cpuSeconds = 0; // of the thread that ran it (the board serves from its own)
    std::uint64_t exchanges = 0;
    std::uint64_t processEvents = 0;
};

// The engine as the command line has it: notifications that do nothing but count.
class PlainEngine : public spartanConfig {
public:
    // Counts how often the run would hand events to a window, for the table.
    void ProcessEvents() override { ++calls; }
    std::uint64_t calls = 0;
};

// The window as the program makes it, with the run's ProcessEvents counted beside.
class CountingWindow {
public:
    // OnInit creates, shows and sets the main window as top window; the pointer is taken back from
    // there, and pumping lets its placement steps finish before any timing.
    CountingWindow() {
        wxGetApp().OnInit();
        window = dynamic_cast<MainDlg*>(wxGetApp().GetTopWindow());
        Pump(std::chrono::milliseconds(300)); // shown, framed and idle before the clock starts
    }
    ~CountingWindow() {
        // Destroy only schedules deletion, so the toolkit is yielded to until the weak reference
        // turns null, at most 1000 rounds, before the next window or board is made.
        wxWeakRef<wxWindow> alive(window);
        window->Destroy();
        for (int i = 0; i < 1000 && alive; ++i) {
            wxTheApp->Yield(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Outcome Run(const fs::path& file) {
        // Open File then takes this file without showing the modal dialog; the captured path is
        // used only during the click below.
        window->SetFileAsker([&](wxFileDialog&) {
            return std::optional<MainDlg::FileChoice>(
                MainDlg::FileChoice{file.string(), file.filename().string()});
        });
        Click(MainDlg::ID_WXBUTTON1);
        auto* ports = dynamic_cast<wxComboBox*>(window->FindWindow(MainDlg::ID_WXCOMBOPORT));
        // A list selection makes OnProgramClick take a COM port, not a typed network name.
        ports->SetSelection(kCom - 1);
        const std::uint64_t exchangesBefore = window->ExchangeCount();

        const auto start = Clock::now();
        const double cpuStart = ThreadCpuSeconds();
        // The whole run happens inside the click's handler, so the time until it returns is the
        // run's time.
        Click(MainDlg::ID_WXBUTTONPROGRAM);
        const double cpu = ThreadCpuSeconds() - cpuStart;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const wxString log =
            dynamic_cast<wxTextCtrl*>(window->FindWindow(MainDlg::ID_WXEDITLOG))->GetValue();
        // The log ends in a newline; dropping it and splitting gives its lines, and the last two
        // are joined: "A\nB\nDone...\n" gives "B / Done...". A log of fewer lines is kept whole.
        const wxArrayString lines = wxSplit(log.BeforeLast('\n'), '\n', '\0');
        wxString last = lines.size() < 2 ? log : lines[lines.size() - 2] + " / " + lines.back();
        // Success is judged only by the log's last line being "Done...".
        return {last.ToStdString(),
                log.EndsWith("Done...\n"),
                seconds,
                cpu,
                window->ExchangeCount() - exchangesBefore,
                0};
    }

private:
    // The event is handed to the button itself, from where a command event rises to the window's
    // event table as a real click would.
    void Click(int id) {
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(window->FindWindow(id));
        window->FindWindow(id)->HandleWindowEvent(click);
    }
    // Yields repeatedly, with short sleeps, until the given time has passed.
    static void Pump(std::chrono::milliseconds time) {
        const auto end = Clock::now() + time;
        while (Clock::now() < end) {
            wxTheApp->Yield(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    MainDlg* window = nullptr;
};

// The same file on the same COM port through the shared run code; its line names the failing step
// and the result code.
Outcome PlainRun(const fs::path& file) {
    PlainEngine engine;
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    const RunOutcome outcome = RunConfiguration(engine, kCom, file.wstring());
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {RunStepName(outcome.failedStep) + std::string(", result ") +
                std::to_string(outcome.result),
            outcome.Succeeded(),
            seconds,
            cpu,
            engine.ExchangeCount(),
            engine.calls};
}

// A temporary port directory in which COM<kCom> names the device.
class PortRegistration {
public:
    // mkdtemp replaces the XXXXXX with a new unique name; without a directory the bench cannot run
    // and exits with status 2.
    PortRegistration() {
        std::string pattern = (fs::temp_directory_path() / "ostrum-app-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("app_bench: mkdtemp");
            std::exit(2);
        }
        directory = pattern;
        // Set for the whole process, before the toolkit starts or any run begins.
        setenv("OSTRUM_PORT_DIR", directory.c_str(), 1);
    }
    ~PortRegistration() { fs::remove_all(directory); }
    // The old link goes first, since creating a link over an existing name fails; each fresh board
    // has its own device path.
    void Point(const std::string& device) {
        fs::remove(directory / ("COM" + std::to_string(kCom)));
        fs::create_symlink(device, directory / ("COM" + std::to_string(kCom)));
    }
    fs::path directory;
};

// Seeded with the size, so the same size always writes the same bytes; kept in the port directory,
// it is removed with it.
fs::path WriteImage(const fs::path& folder, std::size_t size) {
    std::vector<char> bytes(size);
    std::mt19937 random(size);
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    const fs::path file = folder / "image.bin";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return file;
}

// With n = 4 the mean of the 2nd and 3rd sorted values, with n = 3 the 2nd; reps is at least 1, so
// no list is empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string List(const std::vector<double>& values) {
    std::string text;
    for (double value : values) {
        // Six decimals cut to five characters: 12.345678 becomes "12.34".
        text += (text.empty() ? "" : ", ") + std::to_string(value).substr(0, 5) + " s";
    }
    return text;
}

int Compare(int reps, std::size_t size, const std::string& chip, PortRegistration& ports) {
    const fs::path image = WriteImage(ports.directory, size);
    std::vector<double> windowTimes, plainTimes, windowCpu, plainCpu;
    Outcome window, plain;
    int failures = 0;
    for (int rep = 0; rep < reps; ++rep) {
        for (int turn = 0; turn < 2; ++turn) {
            // Repetition 0 runs the window first, repetition 1 the plain run first, and so on.
            const bool windowTurn = (rep + turn) % 2 == 0; // alternate which goes first
            // On a busy machine an answer can miss the serial port's read time-out and fail
            // the run, as it would on the board; such a run is repeated (twice at most).
            Outcome outcome;
            // Each attempt gets a fresh virtual board with the port link repointed to it; failures
            // counts every failed attempt, including those later repeated.
            for (int attempt = 1; attempt <= 3 && !outcome.succeeded; ++attempt) {
                sim::BoardOptions options;
                options.chip = chip;
                sim::VirtualBoard board(options);
                ports.Point(board.DevicePath());
                if (windowTurn) {
                    // A new window per window run, destroyed at the end of this block before the
                    // board is.
                    CountingWindow counted;
                    outcome = counted.Run(image);
                } else {
                    outcome = PlainRun(image);
                }
                std::fprintf(stderr, "app_bench: repetition %d, %s: %.2f s, %s (%s)\n", rep + 1,
                             windowTurn ? "window" : "no window", outcome.seconds,
                             outcome.succeeded ? "succeeded" : "FAILED", outcome.lastLine.c_str());
                failures += outcome.succeeded ? 0 : 1;
            }
            // A turn failing all three attempts ends the bench with status 1 and no table.
            if (!outcome.succeeded) {
                return 1;
            }
            (windowTurn ? windowTimes : plainTimes).push_back(outcome.seconds);
            (windowTurn ? windowCpu : plainCpu).push_back(outcome.cpuSeconds);
            (windowTurn ? window : plain) = outcome;
        }
    }
    // Exchange and ProcessEvents counts come from the last run of each kind; time per exchange
    // divides the median time by that count.
    const double w = Median(windowTimes), p = Median(plainTimes);
    std::printf("%s, %zu bytes, fast timing, %d repetitions each (medians)\n", chip.c_str(), size,
                reps);
    std::printf("  exchanges per run            %llu\n",
                static_cast<unsigned long long>(plain.exchanges));
    std::printf("  ProcessEvents calls per run  %llu\n",
                static_cast<unsigned long long>(plain.processEvents));
    std::printf("  without a window             %.2f s  (%.1f us per exchange)\n", p,
                p / static_cast<double>(plain.exchanges) * 1e6);
    std::printf("  in the window                %.2f s  (%.1f us per exchange)\n", w,
                w / static_cast<double>(window.exchanges) * 1e6);
    std::printf("  window / without            %.3f  (the window adds %+.1f %%)\n", w / p,
                (w / p - 1) * 100);
    const double wc = Median(windowCpu), pc = Median(plainCpu);
    std::printf("  CPU time of the run's thread: without %.2f s, in the window %.2f s: %.3f "
                "(%+.1f %%)\n",
                pc, wc, wc / pc, (wc / pc - 1) * 100);
    std::printf("  all runs, window             %s\n", List(windowTimes).c_str());
    std::printf("  all runs, without            %s\n", List(plainTimes).c_str());
    std::printf("  failed runs repeated         %d\n", failures);
    return 0;
}

// One run in a window on an existing device, reported as a line of text or one JSON object; exit
// status 0 on success, else 1.
int WindowOnly(const std::string& device, const fs::path& file, bool json,
               PortRegistration& ports) {
    ports.Point(device);
    CountingWindow counted;
    const Outcome outcome = counted.Run(file);
    if (json) {
        std::printf("{\"result\":\"%s\",\"seconds\":%.6f,\"exchanges\":%llu}\n",
                    outcome.succeeded ? "success" : "failure", outcome.seconds,
                    static_cast<unsigned long long>(outcome.exchanges));
    } else {
        std::printf("%s in %.2f s, %llu exchanges\n", outcome.succeeded ? "succeeded" : "FAILED",
                    outcome.seconds, static_cast<unsigned long long>(outcome.exchanges));
    }
    return outcome.succeeded ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    int reps = 3;
    std::size_t size = 2097152;
    std::string chip = "nor-16m", device, file;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The next argument when there is one, else an empty string without advancing past the
        // end.
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--reps") {
            // A missing, zero or non-numeric count gives 1.
            reps = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--size") {
            size = std::strtoul(value().c_str(), nullptr, 10);
        } else if (arg == "--chip") {
            chip = value();
        } else if (arg == "--device") {
            device = value();
        } else if (arg == "--file") {
            file = value();
        } else if (arg == "--json") {
            json = true;
        } else {
            std::fprintf(stderr, "usage: app_bench [--reps N] [--size BYTES] [--chip CHIP] | "
                                 "--device PATH --file IMAGE [--json]\n");
            return 2;
        }
    }

    PortRegistration ports;
    // Only the program name reaches the toolkit, so the bench's own options are not parsed as
    // toolkit options.
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        std::fprintf(stderr, "app_bench: no X display; run it under tests/app/run-under-xvfb\n");
        return 2;
    }
    // A given device selects the single window run; otherwise both ways are compared.
    const int status =
        device.empty() ? Compare(reps, size, chip, ports) : WindowOnly(device, file, json, ports);
    // The port directory is removed after this, when the registration is destroyed on return.
    wxEntryCleanup();
    return status;
}
