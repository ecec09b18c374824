// COM port names on Linux: the port directory, the fixed table, and absolute paths.
#include "Serial/PortNames.h"
#include "PtyPair.h"
#include "Serial/Serial.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class PortNames : public ::testing::Test {
protected:
    PortNames()
        : directory(fs::temp_directory_path() / ("ostrum-ports-" + std::to_string(getpid()))),
          portDir("OSTRUM_PORT_DIR", directory.c_str()) {
        fs::create_directories(directory);
        fs::create_symlink("/dev/pts/77", directory / "COM7");
        fs::create_symlink("boards/first", directory / "COM8");
        fs::create_symlink("/dev/ttyUSB3", directory / "COM120");
    }
    ~PortNames() override { fs::remove_all(directory); }

    fs::path directory;
    ScopedEnv portDir;
};

struct NameCase {
    const char* name;
    const char* expected; // nullptr: the directory's COM8 entry, which lies in a temporary place
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class PortNameTable : public PortNames, public ::testing::WithParamInterface<NameCase> {};

TEST_P(PortNameTable, Resolves) {
    const std::string expected =
        GetParam().expected ? GetParam().expected : (directory / "boards/first").string();
    EXPECT_EQ(expected, serial::ResolveDeviceName(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTable,
    ::testing::Values(
        // The fixed table, with and without the device-namespace prefix.
        NameCase{"\\\\.\\COM1", "/dev/ttyACM0"}, NameCase{"COM1", "/dev/ttyACM0"},
        NameCase{"\\\\.\\COM16", "/dev/ttyACM15"}, NameCase{"\\\\.\\COM17", "/dev/ttyUSB0"},
        NameCase{"\\\\.\\COM32", "/dev/ttyUSB15"}, NameCase{"\\\\.\\COM33", "/dev/ttyS0"},
        NameCase{"\\\\.\\COM100", "/dev/ttyS67"}, NameCase{"com2", "/dev/ttyACM1"},
        // The port directory comes first; relative links are taken from the directory.
        NameCase{"\\\\.\\COM7", "/dev/pts/77"}, NameCase{"COM7", "/dev/pts/77"},
        NameCase{"\\\\.\\COM8", nullptr}, NameCase{"\\\\.\\COM120", "/dev/ttyUSB3"},
        // Absolute paths stand as they are.
        NameCase{"/dev/ttyACM3", "/dev/ttyACM3"}, NameCase{"\\\\.\\/dev/pts/4", "/dev/pts/4"},
        // Anything else is left alone, and will not open.
        NameCase{"\\\\.\\COM101", "COM101"}, NameCase{"COM0", "COM0"}, NameCase{"COM07", "COM07"},
        NameCase{"COM", "COM"}, NameCase{"COM1x", "COM1x"}, NameCase{"LPT1", "LPT1"},
        NameCase{"", ""}));

// A name that cannot lead to a port is the command line's usage error, not an absent port.
TEST_F(PortNames, TellsANameThatCanBeAPortFromOneThatCannot) {
    for (const char* name : {"/dev/ttyACM0", "/dev/nothing", "\\\\.\\/dev/pts/4", "COM1",
                             "com100", "\\\\.\\COM33", "COM120"}) {
        EXPECT_TRUE(serial::CanBePortName(name)) << name;
    }
    // COM101 to COM256 only where the port directory maps them (COM120 above).
    for (const char* name : {"", "foo", "COM", "COM0", "COM07", "COM101", "COM257", "COM1x",
                             "LPT1", "\\\\.\\COM0", "ttyACM0"}) {
        EXPECT_FALSE(serial::CanBePortName(name)) << name;
    }
}

TEST_F(PortNames, OpenReachesADeviceRegisteredInThePortDirectory) {
    PtyPair pty;
    fs::create_symlink(pty.DevicePath(), directory / "COM42");
    CSerial port;
    EXPECT_EQ(0u, port.Open("\\\\.\\COM42"));
    EXPECT_EQ(0u, port.WriteString("hi"));
    EXPECT_EQ("hi", pty.Receive(2));
    EXPECT_EQ(2, CSerial::ProbePort("\\\\.\\COM42"));
}

TEST_F(PortNames, AStaleEntryMakesThePortAbsent) {
    fs::create_symlink(directory / "gone", directory / "COM43");
    EXPECT_EQ(1, CSerial::ProbePort("\\\\.\\COM43"));
}

TEST(PortDirectory, ComesFromTheEnvironmentInOrder) {
    {
        ScopedEnv portDir("OSTRUM_PORT_DIR", "/srv/ports");
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(fs::path("/srv/ports"), serial::PortDirectory());
    }
    {
        ScopedEnv portDir("OSTRUM_PORT_DIR", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(fs::path("/cfg/ostrum/ports"), serial::PortDirectory());
    }
    {
        ScopedEnv portDir("OSTRUM_PORT_DIR", "");
        ScopedEnv config("XDG_CONFIG_HOME", "relative/is/ignored");
        ScopedEnv home("HOME", "/home/user");
        EXPECT_EQ(fs::path("/home/user/.config/ostrum/ports"), serial::PortDirectory());
    }
}

} // namespace
