// The main window as the program creates it (MainDlgApp::OnInit makes it, sets it as the top
// window and shows it), with helpers that act on it as a user would and read what it shows.
#pragma once

#include "MainDlg.h"
#include "PortDirectory.h"
#include "sim/VirtualBoard.h"

#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace apptest {

using namespace std::chrono_literals;

class WindowTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The control with this id, as the toolkit finds it.
    template <class Control> Control& Find(int id) {
        auto* control = dynamic_cast<Control*>(window->FindWindow(id));
        EXPECT_NE(control, nullptr) << "no control of the expected kind with id " << id;
        return *control;
    }

    std::vector<std::wstring> LogLines();          // every line of the log box
    std::vector<std::wstring> LinesAfterStartUp(); // the lines after the three start-up lines

    // A click, delivered as the button delivers one; a disabled button cannot be clicked.
    void Press(int buttonId);
    void SelectPort(const wxString& entry);
    // Open File, with the modal dialog answered by choosing this file.
    void ChooseFile(const std::filesystem::path& file);

    // Handles pending events until the condition holds or the time is up.
    bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s);
    void PumpFor(std::chrono::milliseconds time);
    // Handles events until the window has been deleted (after a close); true when it has.
    bool PumpUntilClosed();

    MainDlg* window = nullptr;
    wxWeakRef<wxWindow> windowAlive;
};

// A window beside a virtual board registered as a COM port.
class BoardWindowTest : public WindowTest {
protected:
    static constexpr int kBoardCom = 42;

    void TearDown() override;

    void StartBoard(sim::BoardOptions options = {});
    // A configuration file of `size` bytes in a temporary folder: a sync word, then a fixed
    // pseudo-random pattern.
    std::filesystem::path WriteImage(std::size_t size);
    bool PortIsFree() const; // nobody holds the board's device open
    // The packets the board received, as hex, first five bytes (start, code, three arguments).
    std::vector<std::string> PacketHeads() const;

    std::unique_ptr<sim::VirtualBoard> board;
    std::vector<std::uint8_t> image;
    std::filesystem::path imageFolder;
};

// After programming, bit 3 of byte 100 of the flash reads inverted.
sim::Fault FlippedBit();

// The expected log of a successful run on a 16-Mbit serial NOR chip.
extern const std::vector<std::wstring> kSuccessfulNorRun;

} // namespace apptest
