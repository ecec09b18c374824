// CSerial on rfc2217:// and socket:// names through a real ser2net on 127.0.0.1, with a
// pseudo-terminal behind it whose far end the test plays.
#include "PtyPair.h"
#include "Ser2net.h"
#include "Serial/NetworkPortName.h"
#include "Serial/Serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

using serial::NetworkFailure;
using testsupport::Ser2net;
using Clock = std::chrono::steady_clock;

// Builds the string from exactly count bytes, so embedded 0x00 bytes stay in it and take part in
// comparisons instead of ending the text early.
std::string Text(const std::uint8_t* bytes, std::uint32_t count) {
    return std::string(reinterpret_cast<const char*>(bytes), count);
}

// Uses the steady clock, so a change to the wall clock cannot shorten or stretch a measured
// interval.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The board link's set-up, as the engine does it.
std::uint32_t OpenLikeTheBoardLink(CSerial& port, const std::string& name) {
    // Each step returns its error at once and skips the rest, so the caller gets the first
    // failure, and 0 only when all four steps succeeded.
    if (std::uint32_t error = port.Open(name.c_str()))
        return error;
    if (std::uint32_t error = port.SetLineFormat(19200, 8, CSerial::ParityNone, CSerial::StopOne))
        return error;
    if (std::uint32_t error = port.SetFlowControl(CSerial::FlowNone))
        return error;
    return port.SetReadMode(CSerial::ReadReturnPromptly);
}

// Writes at the far end until nothing more is taken for 200 ms; returns the bytes written.
std::size_t FloodUntilTheLineBacksUp(const PtyPair& line) {
    const std::string chunk(4096, 'x');
    std::size_t written = 0;
    for (;;) {
        pollfd ready{line.Master(), POLLOUT, 0};
        // The flood ends when the master stays unwritable for 200 ms, meaning the device queue and
        // whatever drains it have stopped taking bytes; poll then returns 0 and the total so far
        // is returned.
        if (poll(&ready, 1, 200) <= 0)
            return written;
        const ssize_t moved = write(line.Master(), chunk.data(), chunk.size());
        // The master is non-blocking, so a full queue shows as a failed write instead of a hang,
        // and that also ends the flood.
        if (moved <= 0)
            return written;
        written += static_cast<std::size_t>(moved);
    }
}

// Purges, lets the far end send `next`, and returns what the port reads in its place.
std::string PurgeThenRead(CSerial& port, const PtyPair& line, const std::string& next) {
    // The two failure strings cannot equal a payload such as "fresh", so a comparison against the
    // payload still fails and shows which step went wrong.
    if (port.Purge() != 0)
        return "(the purge failed)";
    line.Send(next);
    // Read asks for at most next.size() bytes and Text keeps only the count actually read, so
    // stale bytes read in place of the payload show as different content, and a short read shows
    // as a shorter string.
    std::vector<std::uint8_t> buffer(next.size());
    std::uint32_t read = 0;
    if (port.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &read) != 0)
        return "(the read failed)";
    return Text(buffer.data(), read);
}

class NetworkPort : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The skip in SetUp stops the test body from running, so server is never used while still
        // null.
        if (!Ser2net::Installed())
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps installs it)";
        server = std::make_unique<Ser2net>(line.DevicePath());
    }
    std::string Name() const { return GetParam() ? server->Rfc2217Name() : server->SocketName(); }

    // Declared before server, so server is destroyed first and ser2net stops while the
    // pseudo-terminal it opened still exists.
    PtyPair line;
    std::unique_ptr<Ser2net> server;
};

INSTANTIATE_TEST_SUITE_P(Schemes, NetworkPort, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Rfc2217" : "RawSocket"; });

TEST_P(NetworkPort, BytesCrossBothWaysUnchangedAnd0xFFIsNotSpecial) {
    CSerial port;
    ASSERT_EQ(OpenLikeTheBoardLink(port, Name()), 0u);
    // 0xFF is the escape byte of the Telnet framing that RFC 2217 runs over, so mixing it with
    // 0x00 and CR LF shows any escaping or line-ending translation at either end as a mismatch.
    const std::string out("\x7e\xff\x00\xff\xff\x0d\x0a\x01", 8);
    ASSERT_EQ(port.Write(out.data(), static_cast<std::uint32_t>(out.size())), 0u);
    EXPECT_EQ(line.Receive(out.size()), out);

    const std::string in("\xff\x7e\xff\xff\x00\x0d", 6);
    line.Send(in);
    std::uint8_t buffer[16] = {};
    std::uint32_t read = 0;
    ASSERT_EQ(port.Read(buffer, static_cast<std::uint32_t>(in.size()), &read), 0u);
    EXPECT_EQ(Text(buffer, read), in);
}

TEST_P(NetworkPort, AReadWithNothingArrivingEndsAfterItsWindowWithNothing) {
    CSerial port;
    ASSERT_EQ(OpenLikeTheBoardLink(port, Name()), 0u);
    std::uint8_t buffer[5];
    // Starts at 99 so the test sees Read actually store 0, not merely leave the count alone.
    std::uint32_t read = 99;
    const auto start = Clock::now();
    EXPECT_EQ(port.Read(buffer, 5, &read), 0u);
    EXPECT_EQ(read, 0u);
    // 60 ms, widened by the time a server may hold an answer back (20 ms) and the round trip
    // on loopback (a millisecond or so).
    EXPECT_GE(SecondsSince(start), 0.075);
    // The upper bound keeps a read that waits far past its window from passing.
    EXPECT_LT(SecondsSince(start), 0.5);
}

TEST_P(NetworkPort, PurgeDropsWhatHasArrived) {
    CSerial port;
    ASSERT_EQ(OpenLikeTheBoardLink(port, Name()), 0u);
    line.Send("stale");
    // A blocking wait with no record returns once bytes have arrived, so the purge that follows
    // has something to drop.
    ASSERT_EQ(port.WaitForEvent(), 0u) << "the stale bytes never arrived";
    EXPECT_EQ(PurgeThenRead(port, line, "fresh"), "fresh");
}

// A flood this side has not read backs up at the server and in the device's queue; the
// purge must reach them too, or the flood would arrive after it as the next answer.
TEST(NetworkPortRfc2217, PurgeEmptiesWhatTheServerStillHolds) {
    if (!Ser2net::Installed())
        GTEST_SKIP() << "ser2net is not installed";
    PtyPair line;
    Ser2net server(line.DevicePath());
    CSerial port;
    ASSERT_EQ(OpenLikeTheBoardLink(port, server.Rfc2217Name()), 0u);
    // Requiring a nonzero total proves that bytes were actually queued for the purge to remove.
    ASSERT_GT(FloodUntilTheLineBacksUp(line), 0u);
    EXPECT_EQ(PurgeThenRead(port, line, "fresh"), "fresh");
}

TEST_P(NetworkPort, LineFormatAndFlowControlReadBackAsSet) {
    CSerial port;
    ASSERT_EQ(OpenLikeTheBoardLink(port, Name()), 0u);
    EXPECT_EQ(port.GetBaudRate(), 19200u);
    EXPECT_EQ(port.GetDataBits(), 8);
    EXPECT_EQ(port.GetParity(), CSerial::ParityNone);
    EXPECT_EQ(port.GetStopBits(), CSerial::StopOne);
    EXPECT_EQ(port.GetFlowControl(), CSerial::FlowNone);
    // Every field is changed at once, so a field that the port fails to send or to read back shows
    // as a mismatch.
    EXPECT_EQ(port.SetLineFormat(115200, 7, CSerial::ParityEven, CSerial::StopTwo), 0u);
    EXPECT_EQ(port.GetBaudRate(), 115200u);
    EXPECT_EQ(port.GetDataBits(), 7);
    EXPECT_EQ(port.GetParity(), CSerial::ParityEven);
    EXPECT_EQ(port.GetStopBits(), CSerial::StopTwo);
    // Refused as on a local port, before anything is sent.
    EXPECT_NE(port.SetLineFormat(19200, 9, CSerial::ParityNone, CSerial::StopOne), 0u);
    EXPECT_NE(port.SetLineFormat(19200, 8, CSerial::ParityNone, CSerial::StopOneAndHalf), 0u);
}

TEST_P(NetworkPort, TheServerGoingAwayIsAConnectionLostAndNeverAHang) {
    CSerial port;
    ASSERT_EQ(OpenLikeTheBoardLink(port, Name()), 0u);
    // Killing the server may not show on the next read alone, so the loop below keeps pushing
    // traffic until an error appears.
    server->Kill();
    const auto start = Clock::now();
    std::uint8_t buffer[5];
    std::uint32_t error = port.Read(buffer, 5);
    // Up to three rounds of a 70-byte write followed by a read, stopping at the first nonzero
    // error; the one-second bound below catches any call that blocks.
    for (int i = 0; i < 3 && error == 0; ++i) {
        const std::uint8_t packet[70] = {0x7e};
        error = port.Write(packet, sizeof packet);
        if (error == 0)
            error = port.Read(buffer, 5);
    }
    EXPECT_EQ(serial::ClassifyNetworkFailure(error), NetworkFailure::ConnectionLost) << error;
    EXPECT_LT(SecondsSince(start), 1.0);
    // After the loss, later calls return the same error, and the port counts as open until Close.
    EXPECT_EQ(port.Purge(), error) << "the port stays lost";
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Close(), 0u);
}

TEST_P(NetworkPort, IsNeverOverlapped) {
    CSerial port;
    // Asking for overlapped mode on a network name fails with ERROR_INVALID_FUNCTION and leaves
    // the port closed, so the plain open that follows starts from a clean state.
    EXPECT_EQ(port.Open(Name().c_str(), 0, 0, true), CSerial::ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(OpenLikeTheBoardLink(port, Name()), 0u) << "a blocking open then succeeds";
}

TEST(NetworkPortRfc2217, ModemLinesAreWhatTheServerNotified) {
    if (!Ser2net::Installed())
        GTEST_SKIP() << "ser2net is not installed";
    PtyPair line;
    Ser2net server(line.DevicePath());
    CSerial rfc2217;
    ASSERT_EQ(OpenLikeTheBoardLink(rfc2217, server.Rfc2217Name()), 0u);
    // A pseudo-terminal has no modem lines: ser2net notifies them all off.
    EXPECT_FALSE(rfc2217.IsCtsOn());
    // An m_dwLastError of 0 shows that IsCtsOn's false came from the server's notification and not
    // from a failed query.
    EXPECT_EQ(rfc2217.m_dwLastError, 0u);
    CSerial raw;
    ASSERT_EQ(OpenLikeTheBoardLink(raw, server.SocketName()), 0u);
    EXPECT_FALSE(raw.IsCtsOn());
    EXPECT_EQ(raw.m_dwLastError, CSerial::ERROR_INVALID_FUNCTION) << "a raw connection has none";
}

TEST(NetworkPortOpen, NothingListeningFailsAtOnceAsRefused) {
    // A number from FreePort that no server was started on, so the connection attempt is refused
    // by the local stack.
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(Ser2net::FreePort());
    CSerial port;
    const auto start = Clock::now();
    const std::uint32_t error = port.Open(name.c_str());
    EXPECT_EQ(serial::ClassifyNetworkFailure(error), NetworkFailure::Refused) << error;
    EXPECT_LT(SecondsSince(start), 0.5);
    EXPECT_FALSE(port.IsOpen());
    // ProbePort returns 1 for an absent port, against 2 for one that opens, as the port-directory
    // tests show.
    EXPECT_EQ(CSerial::ProbePort(name.c_str()), 1) << "absent";
}

TEST(NetworkPortOpen, AnUnknownHostIsNameNotFound) {
    CSerial port;
    // The .invalid top-level domain is reserved and never resolves, so the lookup fails with no
    // network setup.
    const std::uint32_t error = port.Open("socket://no-such-host.invalid:2000");
    EXPECT_EQ(serial::ClassifyNetworkFailure(error), NetworkFailure::NameNotFound) << error;
    EXPECT_FALSE(port.IsOpen());
}

TEST(NetworkPortOpen, Rfc2217OnARawPortIsRefusedWithoutSendingTheDeviceAByte) {
    if (!Ser2net::Installed())
        GTEST_SKIP() << "ser2net is not installed";
    PtyPair line;
    Ser2net server(line.DevicePath());
    // Asks for RFC 2217 on ser2net's raw port, where no negotiation answer can come back.
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.SocketPort());
    CSerial port;
    const std::uint32_t error = port.Open(name.c_str());
    EXPECT_EQ(serial::ClassifyNetworkFailure(error), NetworkFailure::NotRfc2217) << error;
    EXPECT_FALSE(port.IsOpen());
    // Waiting 200 ms for a single byte at the far end shows that refusing the open passed nothing
    // through to the device.
    EXPECT_EQ(line.Receive(1, 200), "");
}

TEST(NetworkPortOpen, AMalformedNameIsRefusedAsAnArgument) {
    CSerial port;
    // The name has no port number after the host.
    EXPECT_NE(port.Open("rfc2217://host"), 0u);
    EXPECT_FALSE(port.IsOpen());
}

} // namespace
