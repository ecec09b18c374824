/*
 * Prepares a udev rule for the board's serial port: it picks one device (from --port, the port
 * environment variable, or the only CDC-ACM tty present), reads its USB ids from sysfs, and builds
 * the rule. As root, and without printOnly, the rule is written and udevadm is asked to reload its
 * rules and re-examine the tty; otherwise the result carries the sudo command that installs it.
 * Setup gathers everything in a SetupResult, which Summary turns into JSON and RunSetup into the
 * command's outcome.
 */
#include "commands/SetupCommand.h"

#include "Serial/PortNames.h"
#include "core/CommandOutcome.h"
#include "files/WholeFile.h"
#include "ports/PortDiscovery.h"
#include "ports/SystemPaths.h"
#include "ports/UdevRule.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

// The process environment, passed to posix_spawnp so udevadm inherits it.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Filled step by step by Setup; a failure from Failed carries only the exit code and message, plus
// the port and device when the rule file cannot be written.
struct SetupResult {
    ExitCode exitCode = ExitCode::Success;
    std::string message; // the failure, or what was done
    std::string port;
    std::string device;
    UdevRule rule;
    std::string ruleFile;
    bool installed = false;
    std::string installCommand; // when not installed
};

SetupResult Failed(ExitCode code, std::string message) {
    SetupResult result;
    result.exitCode = code;
    result.message = std::move(message);
    return result;
}

// A word made only of the listed characters is returned as it is; any other, including an empty
// one, is put in single quotes with each quote written as '\'', so it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& word) {
    const bool plain = !word.empty() &&
                       word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-._/:+=@") == std::string::npos;
    if (plain) {
        return word;
    }
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Falls back to the bare program name when /proc/self/exe cannot be read.
std::string ThisProgram() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string("ostrum-flash") : self.string();
}

// The vendor and product ids joined by a colon, followed by the product name when sysfs gave one.
std::string UsbText(const UsbDetails& usb) {
    std::string text = "USB " + usb.vendorId + ":" + usb.productId;
    if (!usb.product.empty()) {
        text += " " + usb.product;
    }
    return text;
}

// The port named with --port or by OSTRUM_PORT, or the only CDC-ACM device present.
SetupResult ChooseDevice(const Options& options) {
    SetupResult result;
    std::optional<std::string> named;
    // Only the first --port is used, and it is not checked here; only a name from the environment
    // goes through both checks.
    if (!options.selection.ports.empty()) {
        named = options.selection.ports.front();
    } else if ((named = PortFromEnvironment())) {
        std::string problem = PortArgumentProblem(*named, kPortVariable);
        if (problem.empty()) {
            problem = SetupPortProblem(*named);
        }
        if (!problem.empty()) {
            return Failed(ExitCode::UsageOrFile, problem);
        }
    }
    if (named) {
        result.port = PortNameFromArgument(*named);
        result.device = serial::ResolveDeviceName(result.port);
        return result;
    }
    std::vector<std::string> devices;
    std::error_code error;
    // Every tty with a CDC-ACM name that exists under the device folder is a candidate.
    for (const std::string& tty : TtyNames()) {
        if (IsCdcAcmName(tty) && fs::exists(System().dev / tty, error)) {
            devices.push_back((System().dev / tty).string());
        }
    }
    if (devices.empty()) {
        return Failed(ExitCode::PortUnavailable,
                      "no CDC-ACM device (/dev/ttyACM*) is present: plug the board in, or name "
                      "its port with --port");
    }
    // Several candidates are refused, each listed with its USB details when sysfs has them.
    if (devices.size() > 1) {
        std::string list;
        for (const std::string& device : devices) {
            const auto usb = TtyUsbDetails(TtyNameOf(device));
            list += (list.empty() ? "" : ", ") + device + (usb ? " (" + UsbText(*usb) + ")" : "");
        }
        return Failed(ExitCode::UsageOrFile, "several CDC-ACM devices are present: " + list +
                                                 "; choose the board with --port");
    }
    // A scanned device is its full path, used as both the port and the device.
    result.port = result.device = devices.front();
    return result;
}

// Runs udevadm with these arguments; false when it cannot be run or does not succeed in time.
bool RunUdevadm(std::vector<std::string> arguments) {
    // argv points into the strings of this by-value copy, which outlives the spawned child;
    // posix_spawnp looks udevadm up on PATH.
    arguments.insert(arguments.begin(), "udevadm");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "udevadm", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    for (int waited = 0; waited < 300; ++waited) { // 30 s
        // WNOHANG returns 0 while the child runs, so the loop polls every 100 ms up to 300 times;
        // on time-out the child is killed and reaped.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        // A waitpid error ends the wait with false, without killing the child.
        if (done < 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

// Rules are reloaded before the trigger, so the re-examined tty sees the new rule; each step's
// failure returns its own advice, and the rule counts as installed either way.
std::string ApplyRule(const std::string& tty, const std::string& linkName) {
    // When the rules folder belongs to another system, udev on this machine is left alone.
    if (!System().isThisMachine) {
        return "udev not asked to reload: the rules folder is not this machine's";
    }
    if (!RunUdevadm({"control", "--reload-rules"})) {
        return "udev's rules could not be reloaded (udevadm control --reload-rules failed or is "
               "missing): the rule applies when the board is next plugged in";
    }
    if (!RunUdevadm(
            {"trigger", "--action=change", "--subsystem-match=tty", "--sysname-match=" + tty})) {
        return "udev reloaded its rules but did not re-examine " + tty +
               ": unplug the board and plug it in again";
    }
    return "udev reloaded its rules and applied this one: the board is /dev/" + linkName +
           " (if ModemManager had already opened the port, unplug the board and plug it in "
           "again)";
}

SetupResult Setup(const Options& options) {
    SetupResult result = ChooseDevice(options);
    if (result.exitCode != ExitCode::Success) {
        return result;
    }
    const std::string port = PortDisplayName(result.port, result.device);
    std::error_code error;
    // A named port may not exist; a scanned one was already seen in the device folder, but the
    // check is made again here.
    if (!fs::exists(result.device, error)) {
        return Failed(ExitCode::PortUnavailable,
                      port + " is absent: no such device; is the board plugged in?");
    }
    const std::string tty = TtyNameOf(result.device);
    const std::optional<UsbDetails> usb = TtyUsbDetails(tty);
    // The rule needs the USB ids, so a tty that is not a USB device gets no rule.
    if (!usb) {
        return Failed(ExitCode::PortUnavailable,
                      "no udev rule written for " + port +
                          ": it is not a USB device whose ids can be read from sysfs");
    }
    UdevRule rule = MakeUdevRule(*usb, tty);
    if (!rule.refusal.empty()) {
        return Failed(ExitCode::PortUnavailable,
                      "no udev rule written for " + port + ": " + rule.refusal);
    }
    result.ruleFile = (System().udevRules / rule.fileName).string();
    result.rule = rule;
    // Without root, or with printOnly, the rule is built but not written; this is still a success,
    // and the command names the device so the run under sudo picks the same board.
    if (options.run.printOnly || ::geteuid() != 0) {
        result.installCommand =
            "sudo " + ShellQuoted(ThisProgram()) + " setup --port " + ShellQuoted(result.device);
        result.message = "the rule above is not installed: writing " + result.ruleFile +
                         " needs root. Install it, and have udev apply it, with:\n    " +
                         result.installCommand;
        return result;
    }
    // The returned code is an errno value, shown through strerror; the file is written so that all
    // can read it.
    if (const int code = WriteWholeFile(result.ruleFile, rule.text, FileAccess::ReadableByAll);
        code != 0) {
        // The failure keeps the port and device for the summary, but not the rule or its file.
        SetupResult failed = Failed(ExitCode::UsageOrFile,
                                    "cannot write " + result.ruleFile + ": " + std::strerror(code));
        failed.port = result.port;
        failed.device = result.device;
        return failed;
    }
    result.installed = true;
    // installed is true even when udev could not reload or apply the rule; that shows only in the
    // message.
    result.message = "installed " + result.ruleFile + "; " + ApplyRule(tty, rule.linkName);
    return result;
}

nlohmann::json Summary(const SetupResult& result) {
    // Empty strings become JSON null; the message is always a string and installed always a
    // boolean.
    auto textOrNull = [](const std::string& text) {
        return text.empty() ? nlohmann::json() : nlohmann::json(text);
    };
    const bool success = result.exitCode == ExitCode::Success;
    return {{"command", "setup"},
            {"result", success ? "success" : "failure"},
            {"exit_code", static_cast<int>(result.exitCode)},
            {"port", textOrNull(result.port)},
            {"device", textOrNull(result.device)},
            {"rule_file", textOrNull(result.ruleFile)},
            {"rule", textOrNull(result.rule.text)},
            {"link", result.rule.linkName.empty() ? nlohmann::json()
                                                  : nlohmann::json("/dev/" + result.rule.linkName)},
            {"installed", result.installed},
            {"install_command", textOrNull(result.installCommand)},
            {"message", result.message}};
}

} // namespace

CommandOutcome RunSetup(const Options& options, std::ostream& out) {
    const SetupResult result = Setup(options);
    CommandOutcome outcome;
    // The JSON summary is always the command's own ending; on failure its message becomes the
    // failure's reason, with no step and a result code of 0.
    outcome.ownEnding = OwnEnding{"", Summary(result).dump()};
    if (result.exitCode != ExitCode::Success) {
        outcome.failure = Failure{result.exitCode, "", 0, result.message};
        return outcome;
    }
    // In text mode a successful setup prints the rule on the output, whether or not it was
    // installed, and the message becomes the ending line.
    if (!options.output.json) {
        out << result.rule.text << std::flush;
    }
    outcome.ownEnding->line = "ostrum-flash: " + result.message;
    return outcome;
}
