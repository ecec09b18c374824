// A real ser2net on 127.0.0.1 in front of a device, for the tests of network ports: started
// with a configuration of the test's making (YAML, ser2net 4), stopped by the destructor.
//
//   sim::VirtualBoard board;
//   testsupport::Ser2net server(board.DevicePath());
//   RunFlash({"--port", server.Rfc2217Name(), "info"});
//
// Each instance serves one device through two accepters: telnet(rfc2217) and raw tcp.
#pragma once

#include <string>
#include <sys/types.h>

namespace testsupport {

struct Ser2netOptions {
    bool chardelay = false; // ser2net's default is on: it waits for more characters first
    bool nodelay = false;   // TCP_NODELAY on the server's side
};

class Ser2net {
public:
    // Throws std::runtime_error when ser2net cannot be started or does not listen in time.
    explicit Ser2net(const std::string& device, Ser2netOptions options = {});
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    std::string Rfc2217Name() const; // rfc2217://127.0.0.1:<port>
    std::string SocketName() const;  // socket://127.0.0.1:<port>
    int Rfc2217Port() const { return m_rfc2217Port; }
    int SocketPort() const { return m_socketPort; }
    // The configuration it was started with, as a README would show it.
    const std::string& Configuration() const { return m_configuration; }

    // The server goes away at once (SIGKILL): its connections are reset.
    void Kill();
    // The server stops answering (SIGSTOP), its connections open; the destructor ends it.
    void Freeze();

    // Whether ser2net is installed; tests say why they skip when it is not.
    static bool Installed();
    // A TCP port on 127.0.0.1 where nothing listens at the moment.
    static int FreePort();

private:
    std::string m_directory;
    std::string m_configuration;
    int m_rfc2217Port = 0;
    int m_socketPort = 0;
    pid_t m_pid = -1;
};

} // namespace testsupport
