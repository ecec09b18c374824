/*
 * Runs the application's OnInit to make the main window, then drives it with synthetic button
 * events and a polling event pump while reading the log and controls back. BoardWindowTest adds a
 * virtual board linked as COM42 and a generated configuration file; StartBoard must come before
 * PortIsFree, PacketHeads or anything else that dereferences board. TearDown destroys the window
 * first, then removes the port link, the board and the image folder, in that order.
 */
#include "WindowFixture.h"

#include "MainDlgApp.h"
#include "Serial/Serial.h"

#include <nlohmann/json.hpp>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>

#include <fstream>
#include <random>
#include <thread>

namespace apptest {

// Log lines are compared exactly, so the spelling here has to match what the window writes.
const std::vector<std::wstring> kSuccessfulNorRun = {
    L"Configuration download started...",
    L"Erasing flash sectors",
    L"Programming flash",
    L"Verifying configuration...",
    L"Configuration succcessful...",
    L"Rebooting FPGA...",
    L"Done...",
};

sim::Fault FlippedBit() {
    sim::Fault fault{sim::FaultKind::FlipBit, {}};
    fault.address = 100;
    fault.bit = 3;
    return fault;
}

void WindowTest::SetUp() {
    // Each test makes a fresh window through the same entry point the program uses.
    ASSERT_TRUE(wxGetApp().OnInit());
    window = dynamic_cast<MainDlg*>(wxGetApp().GetTopWindow());
    ASSERT_NE(window, nullptr) << "the top window is not the main window";
    // The weak reference becomes null once the toolkit deletes the window, which is how closes are
    // detected.
    windowAlive = window;
    PumpFor(50ms); // let the window come up
}

void WindowTest::TearDown() {
    // A window that a test has already closed is not destroyed a second time.
    if (windowAlive) {
        window->Destroy();
        EXPECT_TRUE(PumpUntilClosed());
    }
}

std::vector<std::wstring> WindowTest::LogLines() {
    const std::wstring text = Find<wxTextCtrl>(MainDlg::ID_WXEDITLOG).GetValue().ToStdWstring();
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    // For example, "a\nb" gives "a" and then "b<no line feed>"; text that ends in a line feed adds
    // no empty entry, so the marker shows only an unterminated last line.
    for (std::size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start) + L"<no line feed>");
    }
    return lines;
}

std::vector<std::wstring> WindowTest::LinesAfterStartUp() {
    std::vector<std::wstring> lines = LogLines();
    // The min keeps the erase in range when the log is shorter than three lines.
    lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(3, lines.size()));
    return lines;
}

void WindowTest::Press(int buttonId) {
    auto& button = Find<wxButton>(buttonId);
    ASSERT_TRUE(button.IsEnabled()) << "a disabled button cannot be pressed";
    wxCommandEvent click(wxEVT_BUTTON, buttonId);
    click.SetEventObject(&button);
    // The handler runs synchronously, so a whole configuration run finishes before Press returns;
    // only events queued for later wait for a pump.
    button.HandleWindowEvent(click);
}

void WindowTest::SelectPort(const wxString& entry) {
    auto& ports = Find<wxComboBox>(MainDlg::ID_WXCOMBOPORT);
    // The match is exact and case-sensitive, so a marked entry must be named with its " (present)"
    // suffix.
    const int index = ports.FindString(entry, true);
    ASSERT_NE(index, wxNOT_FOUND) << entry;
    // SetSelection sends no wxEVT_COMBOBOX, so handlers for a user's choice do not run; tests that
    // need them send the event themselves.
    ports.SetSelection(index);
}

void WindowTest::ChooseFile(const std::filesystem::path& file) {
    // The asker stands in for the modal dialog and answers with the full path and the file name
    // that the log shows.
    window->SetFileAsker([file](wxFileDialog&) {
        return std::optional<MainDlg::FileChoice>(
            MainDlg::FileChoice{file.string(), file.filename().string()});
    });
    Press(MainDlg::ID_WXBUTTON1);
}

bool WindowTest::PumpUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Passing true makes Yield do nothing when a yield is already in progress, instead of
        // re-entering; the short sleep keeps the loop from spinning.
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void WindowTest::PumpFor(std::chrono::milliseconds time) {
    // The condition never holds, so the pump runs for the whole time.
    PumpUntil([] { return false; }, time);
}

bool WindowTest::PumpUntilClosed() {
    return PumpUntil([this] { return !windowAlive; });
}

void BoardWindowTest::TearDown() {
    WindowTest::TearDown();
    // The link is removed even when no board was started, because Unregister ignores a missing
    // entry.
    PortDirectory::Instance().Unregister(kBoardCom);
    board.reset();
    if (!imageFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(imageFolder, ignored);
    }
}

void BoardWindowTest::StartBoard(sim::BoardOptions options) {
    board = std::make_unique<sim::VirtualBoard>(std::move(options));
    PortDirectory::Instance().Register(kBoardCom, board->DevicePath());
}

std::filesystem::path BoardWindowTest::WriteImage(std::size_t size) {
    // One folder is made per test and reused, so each call rewrites top.bin and replaces image.
    if (imageFolder.empty()) {
        std::string pattern = std::filesystem::temp_directory_path() / "ostrum-app-image-XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        imageFolder = pattern;
    }
    // A fixed seed gives the same bytes on every run for the same size.
    std::mt19937 random(20260516);
    image.resize(size);
    for (auto& byte : image) {
        byte = static_cast<std::uint8_t>(random());
    }
    // Like a real configuration: padding, then the sync word the FPGA looks for.
    constexpr std::uint8_t kHeader[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
    // The min copies only as much of the header as fits, so a file of zero bytes stays empty.
    std::copy(kHeader, kHeader + std::min(size, sizeof kHeader), image.begin());
    const auto file = imageFolder / "top.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(size));
    return file;
}

bool BoardWindowTest::PortIsFree() const {
    return CSerial::ProbePort(board->DevicePath().c_str()) == 0;
}

std::vector<std::string> BoardWindowTest::PacketHeads() const {
    std::vector<std::string> heads;
    for (const std::string& line : board->Transcript()) {
        const auto entry = nlohmann::json::parse(line);
        if (entry["type"] == "packet") {
            // Ten hex characters are the first five bytes; transcript lines of any other type are
            // skipped.
            heads.push_back(entry["bytes"].get<std::string>().substr(0, 10));
        }
    }
    return heads;
}

} // namespace apptest
