/*
 * Ser2net writes a ser2net YAML file with two connections to the same device, one RFC 2217 and one
 * raw TCP, each on its own loopback port from FreePort. It then forks and execs /usr/sbin/ser2net
 * with that file, and polls /proc/net/tcp until both ports listen. The child's pid is the shared
 * state: Kill and the destructor send SIGKILL and reap it, Freeze sends SIGSTOP, and -1 means
 * there is no child to signal. The temporary folder holds the configuration, the pid file and the
 * log.
 */
#include "Ser2net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSer2net = "/usr/sbin/ser2net";
constexpr auto kListenTimeout = std::chrono::seconds(10);

// One YAML connection block; the serial side is always 19200 8N1, and chardelay is written out
// either way.
std::string Connection(const std::string& name, const std::string& accepter,
                       const std::string& device, const Ser2netOptions& options) {
    std::ostringstream text;
    text << "connection: &" << name << "\n"
         << "  accepter: " << accepter << "\n"
         << "  connector: serialdev," << device << ",19200n81,local\n"
         << "  options:\n"
         << "    chardelay: " << (options.chardelay ? "true" : "false") << "\n"
         << "    mdns: false\n";
    return text.str();
}

// Whether /proc/net/tcp shows a socket listening on 127.0.0.1:port (state 0A).
bool Listening(int port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") {
            return true;
        }
    }
    return false;
}

} // namespace

bool Ser2net::Installed() {
    return access(kSer2net, X_OK) == 0;
}

int Ser2net::FreePort() {
    // sin_port is zero from the value-initialization, so bind lets the kernel choose, and
    // getsockname reads the choice back.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free TCP port on 127.0.0.1");
    }
    close(probe);
    return ntohs(address.sin_port);
}

Ser2net::Ser2net(const std::string& device, Ser2netOptions options) {
    char pattern[] = "/tmp/ostrum-ser2net-XXXXXX";
    if (!mkdtemp(pattern)) {
        throw std::runtime_error("no folder for ser2net's configuration");
    }
    m_directory = pattern;
    m_rfc2217Port = FreePort();
    // The first probe socket is already closed, so a second probe can get the same number; the
    // loop retries until the two ports differ.
    do {
        m_socketPort = FreePort();
    } while (m_socketPort == m_rfc2217Port);
    const std::string tcp = options.nodelay ? "tcp(nodelay)" : "tcp";
    m_configuration =
        Connection("rfc2217",
                   "telnet(rfc2217)," + tcp + ",127.0.0.1," + std::to_string(m_rfc2217Port),
                   device, options) +
        Connection("raw", tcp + ",127.0.0.1," + std::to_string(m_socketPort), device, options);
    const std::string configFile = m_directory + "/ser2net.yaml";
    const std::string pidFile = m_directory + "/ser2net.pid";
    const std::string logFile = m_directory + "/ser2net.log";
    // The temporary stream is flushed and closed at the end of this statement, before the fork, so
    // the child reads the whole file.
    std::ofstream(configFile) << m_configuration;

    m_pid = fork();
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
        // -n: stay in the foreground, -u: no UUCP lock files.
        std::freopen(logFile.c_str(), "w", stdout);
        std::freopen(logFile.c_str(), "a", stderr);
        execl(kSer2net, kSer2net, "-n", "-u", "-P", pidFile.c_str(), "-c", configFile.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl fails; the parent's wait loop then sees the child end and reports
        // the log.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kListenTimeout;
    // Polls every 10 ms. A child that has ended is reaped here, and m_pid becomes -1 so nothing
    // signals that pid later.
    while (!(Listening(m_rfc2217Port) && Listening(m_socketPort))) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            std::ifstream log(logFile);
            std::stringstream said;
            said << log.rdbuf();
            throw std::runtime_error("ser2net ended at start: " + said.str());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("ser2net did not listen within 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Ser2net::~Ser2net() {
    if (m_pid > 0) {
        // SIGKILL also ends a process stopped by Freeze, and waitpid reaps it.
        kill(m_pid, SIGKILL); // also when frozen
        waitpid(m_pid, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(m_directory, ignored);
}

void Ser2net::Kill() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        // Reset so the destructor does not signal or wait again.
        m_pid = -1;
    }
}

void Ser2net::Freeze() {
    if (m_pid > 0) {
        // m_pid is kept, so the destructor still kills and reaps the stopped server.
        kill(m_pid, SIGSTOP);
    }
}

std::string Ser2net::Rfc2217Name() const {
    return "rfc2217://127.0.0.1:" + std::to_string(m_rfc2217Port);
}

std::string Ser2net::SocketName() const {
    return "socket://127.0.0.1:" + std::to_string(m_socketPort);
}

} // namespace testsupport
