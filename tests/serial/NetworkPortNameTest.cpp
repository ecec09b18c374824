// Network port names: what is one, its parts, and the words for a name that is not one.
#include "Serial/NetworkPortName.h"

#include <gtest/gtest.h>

namespace {

using serial::NetworkScheme;

struct GoodName {
    const char* name;
    NetworkScheme scheme;
    const char* host;
    const char* port;
    // host and port as HostAndPort renders them, with brackets put back around an IPv6 host.
    const char* shown;
};

// A name that parses also has an empty problem text.
TEST(NetworkPortName, WellFormedNamesGiveTheirParts) {
    const GoodName cases[] = {
        {"rfc2217://127.0.0.1:7000", NetworkScheme::Rfc2217, "127.0.0.1", "7000", "127.0.0.1:7000"},
        {"socket://rack-pi.lab:2001", NetworkScheme::RawSocket, "rack-pi.lab", "2001",
         "rack-pi.lab:2001"},
        {"rfc2217://[::1]:65535", NetworkScheme::Rfc2217, "::1", "65535", "[::1]:65535"},
        {"socket://localhost:1", NetworkScheme::RawSocket, "localhost", "1", "localhost:1"},
    };
    for (const GoodName& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(serial::LooksLikeNetworkPortName(c.name));
        const auto parsed = serial::ParseNetworkPortName(c.name);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->scheme, c.scheme);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(serial::HostAndPort(*parsed), c.shown);
        EXPECT_EQ(serial::NetworkPortNameProblem(c.name), "");
    }
}

// Every malformed name here still looks like a network name, so it is explained rather than opened
// as a device. The scheme match is case-sensitive. A port of 0, above 65535, not a number, or
// empty all give the same range text. An IPv6 host needs brackets.
TEST(NetworkPortName, MalformedNamesSayWhatIsWrong) {
    const std::pair<const char*, const char*> cases[] = {
        {"rfc2217://host", "the port is missing"},
        {"rfc2217://:7000", "the host is missing"},
        {"socket://host:0", "from 1 to 65535"},
        {"socket://host:65536", "from 1 to 65535"},
        {"socket://host:70a", "from 1 to 65535"},
        {"socket://host:", "from 1 to 65535"},
        {"rfc2217://::1:7000", "brackets"},
        {"rfc2217://[::1:7000", "no closing ]"},
        {"rfc2217://[::1]7000", "the port is missing"},
        {"rfc2217://ho st:7000", "not a host name"},
        {"telnet://host:23", "only rfc2217://HOST:PORT and socket://HOST:PORT"},
        {"RFC2217://host:7000", "only rfc2217://HOST:PORT and socket://HOST:PORT"},
    };
    for (const auto& [name, problem] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(serial::LooksLikeNetworkPortName(name));
        EXPECT_FALSE(serial::ParseNetworkPortName(name));
        EXPECT_NE(serial::NetworkPortNameProblem(name).find(problem), std::string::npos)
            << serial::NetworkPortNameProblem(name);
    }
}

// Without a scheme, even "host:7000" is taken as a device name, and so is the empty string.
TEST(NetworkPortName, DeviceNamesAreNotNetworkNames) {
    for (const char* name : {"COM5", "5", "/dev/ttyACM0", "\\\\.\\COM7", "host:7000", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(serial::LooksLikeNetworkPortName(name));
    }
}

} // namespace
