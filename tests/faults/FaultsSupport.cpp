#include "FaultsSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace faults {

Bytes Image(std::size_t size, std::uint32_t seed) {
    Bytes image(size);
    std::mt19937 random(seed);
    for (auto& byte : image) {
        byte = static_cast<std::uint8_t>(1 + random() % 254);
    }
    const std::uint8_t syncWord[] = {0xAA, 0x99, 0x55, 0x66}; // what the FPGA looks for
    for (std::size_t i = 0; i < sizeof syncWord && 4 + i < size; ++i) {
        image[4 + i] = syncWord[i];
    }
    return image;
}

Scratch::Scratch() {
    std::string pattern = (fs::temp_directory_path() / "ostrum-faults-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no scratch folder");
    }
    root = pattern;
    fs::create_directories(PortDirectory());
}

Scratch::~Scratch() {
    std::error_code error;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(root, error);
}

fs::path Scratch::Write(const std::string& name, const Bytes& bytes) const {
    const fs::path path = Path(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

void Scratch::MapCom(int number, const fs::path& device) const {
    fs::create_symlink(device, PortDirectory() / ("COM" + std::to_string(number)));
}

namespace {

std::vector<std::string> Environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (overrides.count(text.substr(0, text.find('='))) == 0) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

[[noreturn]] void ExecChild(int out, int err, const ProcessOptions& options, char** argv,
                            char** envp) {
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    if (options.runAsUser) {
        const passwd* user = getpwuid(*options.runAsUser);
        const gid_t group = user ? user->pw_gid : *options.runAsUser;
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*options.runAsUser) != 0) {
            _exit(126);
        }
    }
    execve(argv[0], argv, envp);
    _exit(127);
}

} // namespace

ProcessResult RunFlash(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    std::vector<std::string> argvStrings{OSTRUM_FLASH_BINARY};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envStrings = Environment(options.env);
    std::vector<char*> argv = Pointers(argvStrings);
    std::vector<char*> envp = Pointers(envStrings);

    ProcessResult run;
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipes";
        return run;
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        ExecChild(outPipe[1], errPipe[1], options, argv.data(), envp.data());
    }
    close(outPipe[1]);
    close(errPipe[1]);

    const auto deadline = started + std::chrono::seconds(options.timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    for (int open = 2; open > 0;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::wstring WidePath(const std::string& utf8) {
    std::wstring wide;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        wide += static_cast<wchar_t>(c);
        i += 1 + extra;
    }
    return wide;
}

void ExpectNoCrash(const ProcessResult& run) {
    EXPECT_FALSE(run.timedOut) << "ostrum-flash did not end within the test's limit";
    EXPECT_EQ(run.signal, 0) << "ostrum-flash was ended by signal " << run.signal << "\n"
                             << run.err;
    EXPECT_TRUE(run.exitCode >= 0 && run.exitCode <= 4) << "exit " << run.exitCode << "\n"
                                                        << run.err;
    for (const char* report : {"Sanitizer", "runtime error:", "Assertion", "terminate called"}) {
        EXPECT_EQ(run.err.find(report), std::string::npos) << run.err;
    }
}

std::string FailureLine(const ProcessResult& run) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(run.err)) {
        if (line.rfind("ostrum-flash: ", 0) == 0 && line.find(" failed: ") != std::string::npos) {
            found.push_back(line);
        }
    }
    EXPECT_EQ(found.size(), 1u) << run.err;
    return found.size() == 1 ? found.front() : "";
}

std::optional<unsigned> UnprivilegedUser(std::string& why) {
    if (geteuid() != 0) {
        return getuid();
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        why = "running as root and there is no user \"nobody\" to drop to";
        return std::nullopt;
    }
    return nobody->pw_uid;
}

} // namespace faults
