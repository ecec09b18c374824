// The port list marks a COM name whose device exists on this machine, "COM42 (present)", as the
// window does on Windows; a name that leads nowhere, or to something that is not a terminal, is
// not marked. The list is filled when the window starts, so the names are registered before.
#include "WindowFixture.h"

#include <wx/combobox.h>

#include <fstream>

namespace apptest {
namespace {

class PortPresenceTest : public WindowTest {
protected:
    static constexpr int kBoardCom = 42;
    static constexpr int kNowhereCom = 43;
    static constexpr int kFileCom = 44;

    void SetUp() override {
        char pattern[] = "/tmp/ostrum-app-presence-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        std::ofstream(folder / "not-a-tty") << "plain file";
        PortDirectory& ports = PortDirectory::Instance();
        ports.Register(kBoardCom, board.DevicePath());
        ports.Register(kNowhereCom, folder / "no-such-device");
        ports.Register(kFileCom, folder / "not-a-tty");
        WindowTest::SetUp();
    }
    void TearDown() override {
        WindowTest::TearDown();
        for (const int com : {kBoardCom, kNowhereCom, kFileCom}) {
            PortDirectory::Instance().Unregister(com);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    sim::VirtualBoard board;
    std::filesystem::path folder;
};

TEST_F(PortPresenceTest, AComNameWhoseDeviceExistsIsMarkedPresent) {
    auto& ports = Find<wxComboBox>(MainDlg::ID_WXCOMBOPORT);
    ASSERT_EQ(ports.GetCount(), 100u);
    EXPECT_EQ(ports.GetString(kBoardCom - 1), "COM42 (present)");
    EXPECT_EQ(ports.GetString(kNowhereCom - 1), "COM43");
    EXPECT_EQ(ports.GetString(kFileCom - 1), "COM44");

    // The marked entry opens its port as ever (with no file chosen, the run stops at the load).
    SelectPort("COM42 (present)");
    Press(MainDlg::ID_WXBUTTONPROGRAM);
    EXPECT_EQ(LinesAfterStartUp(),
              (std::vector<std::wstring>{L"Configuration download started...", L"LoadFile faild...",
                                         L"Configuration failed..."}));
    EXPECT_GT(board.PacketsServed(), 0u);
}

} // namespace
} // namespace apptest
