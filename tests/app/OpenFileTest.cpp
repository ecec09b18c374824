// Open File: the file dialog as the window sets it up, choosing a file (through the real modal
// dialog, and through a stand-in asker), cancelling.
#include "WindowFixture.h"

#include <wx/filedlg.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace apptest {
namespace {

using OpenFileTest = WindowTest;
using Lines = std::vector<std::wstring>;

// A file name the window logs alone, without its folder, so the lines expected below read
// "top.bin".
const std::filesystem::path kChosen =
    std::filesystem::temp_directory_path() / "designs" / "top.bin";

TEST_F(OpenFileTest, TheDialogIsSetUpOnceAndGoesWithTheWindow) {
    std::vector<wxFileDialog*> asked;
    wxWeakRef<wxFileDialog> dialogAlive;
    // The asker returns no choice, so nothing is stored or logged; it only records each dialog it
    // is handed.
    window->SetFileAsker([&](wxFileDialog& dialog) -> std::optional<MainDlg::FileChoice> {
        asked.push_back(&dialog);
        dialogAlive = &dialog;
        EXPECT_EQ(dialog.GetMessage(), "Choose a file");
        EXPECT_EQ(dialog.GetWildcard(),
                  "*.*|*.*|Configuration files (*.bit;*.mcs;*.hex;*.bin)|*.bit;*.mcs;*.hex;*.bin");
        EXPECT_EQ(dialog.GetDirectory(), "");
        EXPECT_EQ(dialog.GetFilename(), "");
        // Only the open, save, must-exist and multiple bits are compared, so of those just
        // wxFD_OPEN may be set, whatever other style bits the dialog carries.
        EXPECT_EQ(dialog.GetWindowStyleFlag() &
                      (wxFD_OPEN | wxFD_SAVE | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE),
                  wxFD_OPEN);
        EXPECT_EQ(dialog.GetName(), "filedlg");
        return std::nullopt;
    });
    Press(MainDlg::ID_WXBUTTON1);
    Press(MainDlg::ID_WXBUTTON1);
    ASSERT_EQ(asked.size(), 2u);
    // Both presses handing over the same address shows the dialog is built once and kept.
    EXPECT_EQ(asked[0], asked[1]) << "each Open File reuses the one dialog";

    window->Close();
    ASSERT_TRUE(PumpUntilClosed());
    // The weak reference turns null when the dialog is destroyed; the loop pumps events because
    // the toolkit may destroy windows after Close returns.
    EXPECT_TRUE(PumpUntil([&] { return !dialogAlive; })) << "the file dialog outlived the window";
}

TEST_F(OpenFileTest, ChoosingAFileStoresItsPathAndLogsItsName) {
    ChooseFile(kChosen); // need not exist: nothing checks it here
    EXPECT_EQ(window->GetSelectedFile(), kChosen.string());
    EXPECT_EQ(LinesAfterStartUp(), (Lines{L"File selected \"top.bin\""}));

    // A later choice replaces the stored path, while the log keeps a line for each choice.
    ChooseFile(kChosen.parent_path() / "second.bin");
    EXPECT_EQ(window->GetSelectedFile(), (kChosen.parent_path() / "second.bin").string());
    EXPECT_EQ(LinesAfterStartUp(),
              (Lines{L"File selected \"top.bin\"", L"File selected \"second.bin\""}));
}

TEST_F(OpenFileTest, CancellingKeepsTheEarlierChoiceAndLogsNothing) {
    ChooseFile(kChosen);
    // An empty optional is what a cancelled dialog gives the window.
    window->SetFileAsker([](wxFileDialog&) { return std::optional<MainDlg::FileChoice>(); });
    Press(MainDlg::ID_WXBUTTON1);

    EXPECT_EQ(window->GetSelectedFile(), kChosen.string());
    EXPECT_EQ(LinesAfterStartUp(), (Lines{L"File selected \"top.bin\""}));
}

// The window's own asker, with the toolkit's modal dialog answered from outside as a user
// would: type the path, press Enter (or Escape).
class RealFileDialogTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // mkdtemp rewrites the trailing X's in place, which is why the pattern is a writable
        // string and the folder is taken from it afterwards.
        std::string pattern = std::filesystem::temp_directory_path() / "ostrum-dialog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // A real file, so the path typed into the dialog names something that is there.
        std::ofstream(folder / "top.bin") << "image";
    }
    void TearDown() override {
        // The typist may still be running its shell loop; it is joined before the folder it points
        // at is removed.
        if (typist.joinable()) {
            typist.join();
        }
        std::filesystem::remove_all(folder);
        WindowTest::TearDown();
    }

    // Answers the dialog once it is on screen: types `text` (if any), then presses `key`.
    // Whatever happens, the dialog does not stay open: that would hang the test.
    void AnswerDialog(const std::string& text, const std::string& key) {
        // The thread copies text and key because it outlives this call, and answers from outside
        // while Press is blocked in the modal dialog.
        typist = std::thread([text, key] {
            const std::string dialog = "xdotool search --onlyvisible --name '^Choose a file$'";
            std::string answer = "timeout 10 xdotool search --sync --onlyvisible --name "
                                 "'^Choose a file$' windowactivate --sync && sleep 0.3";
            if (!text.empty()) {
                answer += " && xdotool type --delay 5 '" + text + "' && sleep 0.3";
            }
            // After the key, it polls up to 40 times, 0.25 s apart (10 s), for the dialog to
            // vanish and exits when it has; failing that, it presses Escape up to 10 times, 0.5 s
            // apart.
            answer += " && xdotool key " + key + "; i=0; while [ $i -lt 40 ]; do " + dialog +
                      " >/dev/null || exit 0; sleep 0.25; i=$((i+1)); done; i=0;" +
                      " while [ $i -lt 10 ]; do " + dialog +
                      " windowactivate --sync key Escape; sleep 0.5; i=$((i+1)); done";
            std::system(("(" + answer + ") >/dev/null 2>&1").c_str());
        });
    }

    std::filesystem::path folder;
    std::thread typist;
};

TEST_F(RealFileDialogTest, TypingAPathAndEnterChoosesIt) {
    AnswerDialog((folder / "top.bin").string(), "Return");
    // Press returns only once the typist has closed the modal dialog.
    Press(MainDlg::ID_WXBUTTON1);

    EXPECT_EQ(window->GetSelectedFile(), (folder / "top.bin").string());
    EXPECT_EQ(LinesAfterStartUp(), (Lines{L"File selected \"top.bin\""}));
}

TEST_F(RealFileDialogTest, EscapeCancels) {
    AnswerDialog("", "Escape");
    Press(MainDlg::ID_WXBUTTON1);

    // Nothing was chosen before, so the selection stays empty.
    EXPECT_EQ(window->GetSelectedFile(), "");
    EXPECT_EQ(LinesAfterStartUp(), Lines{});
}

} // namespace
} // namespace apptest
