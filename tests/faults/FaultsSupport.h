// What the fault and bad-input tests share: scratch folders, images, the real ostrum-flash run as
// a child process (timed, and watched for crashes), and an engine that keeps its log lines.
#pragma once

#include "ChildProcess.h"
#include "engine/spartanConfig.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace faults {

using Bytes = std::vector<std::uint8_t>;

// Varied bytes without 0xFF or 0x00, so that a page left erased or a byte read as zero always
// differs from the file; the FPGA's sync word at byte 4, so that it configures from them.
Bytes Image(std::size_t size, std::uint32_t seed = 1);

// A private temporary folder, removed with everything in it.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::filesystem::path Path(const std::string& name) const { return root / name; }
    std::filesystem::path Write(const std::string& name, const Bytes& bytes) const;
    // An empty folder for the COM names of this test (OSTRUM_PORT_DIR).
    std::filesystem::path PortDirectory() const { return root / "ports"; }
    void MapCom(int number, const std::filesystem::path& device) const;

private:
    std::filesystem::path root;
};

using ProcessResult = testsupport::ChildResult;
using ProcessOptions = testsupport::ChildOptions;
using testsupport::Lines;

// Runs ostrum-flash with these arguments.
ProcessResult RunFlash(const std::vector<std::string>& arguments,
                       const ProcessOptions& options = {});

// A UTF-8 path as the window holds it (one wide character per code point), whatever the locale.
std::wstring WidePath(const std::string& utf8);

// The process ended by itself, with one of the documented exit codes, and no sanitizer spoke.
void ExpectNoCrash(const ProcessResult& run);
// The one "ostrum-flash: <command> failed: ..." line of stderr, or "" (and a test failure) when
// there is not exactly one.
std::string FailureLine(const ProcessResult& run);

// An engine whose log lines are kept, as the window's log box keeps them.
class LoggingEngine : public spartanConfig {
public:
    void AddLog(const std::wstring& message) override { log.push_back(message); }
    std::vector<std::wstring> log;
};

// Where root may drop its rights for a permission test: the uid of "nobody", or nothing (with
// the reason in `why`) when the test already runs without rights or no such user exists.
std::optional<unsigned> UnprivilegedUser(std::string& why);

} // namespace faults
