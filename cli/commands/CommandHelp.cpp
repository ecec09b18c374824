#include "commands/CommandHelp.h"

#include "ports/PortDiscovery.h"

#include <algorithm>
#include <string_view>

namespace {

// The exit codes and what each means; a command's help lists those it can give.
constexpr std::pair<int, const char*> kExitCodeLines[] = {
    {0, "  0  success\n"},
    {1, "  1  the flash differs from the file\n"},
    {2, "  2  usage or file error (also: several boards present, choose one with --port)\n"},
    {3, "  3  the port cannot be opened (absent, busy, not permitted, or no board found)\n"},
    {4, "  4  a board or flash error (no answer, wrong answer, unsupported chip, flash stayed "
        "busy)\n"},
    {130, "  130, 143  stopped by Ctrl-C (SIGINT) or SIGTERM at the next exchange, the board "
          "handed\n       back; a second Ctrl-C ends at once\n"},
};

// "  --port PORT      what it is", as the options of a command's own help are shown.
std::string OptionLine(const CLI::Option& option) {
    const std::string type = option.get_type_name();
    std::string name = "  " + option.get_name();
    if (!type.empty()) {
        name += type.front() == '[' ? type : " " + type;
    }
    name.resize(std::max<std::size_t>(name.size() + 1, 30), ' ');
    return name + option.get_description() + "\n";
}

constexpr const char* kSeveralBoardsText =
    "\n"
    "Several boards: give --port for each, or --all; program, verify, read, erase and info then\n"
    "run on all of them at once and end with a table (--json: an array). The exit code is then\n"
    "the most serious of the boards' codes: 4, then 1, then 3, then 2. read saves each board's\n"
    "flash to FILE with the board's port before the extension (flash-COM5.bin).";

} // namespace

const char* const kSeveralBoards = kSeveralBoardsText;

std::string ExitCodesText(std::initializer_list<int> codes, const char* heading,
                          bool choosesBoard) {
    std::string text = std::string(heading) + "\n";
    for (const auto& [code, line] : kExitCodeLines) {
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) {
            continue;
        }
        // A command that takes no board cannot find several.
        text += code == 2 && !choosesBoard ? "  2  usage or file error\n" : line;
    }
    return text + "\n";
}

// A command's help names the global options it takes and the exit codes it can give.
void DescribeCommand(const CLI::App& app, CLI::App* command,
                     std::initializer_list<const char*> globals,
                     std::initializer_list<int> exitCodes, const char* exitHeading) {
    std::string text;
    bool port = false;
    bool allBoards = false;
    if (globals.size() > 0) {
        text = "Global options (before or after the command):\n";
        for (const char* name : globals) {
            text += OptionLine(*app.get_option(name));
            port = port || std::string_view(name) == "--port";
            allBoards = allBoards || std::string_view(name) == "--all";
        }
        text += "\n";
    }
    text += ExitCodesText(exitCodes, exitHeading, port);
    if (port) {
        text += PortHelp();
    }
    if (allBoards) {
        text += kSeveralBoards;
    }
    // The help ends with one line end of its own.
    text.erase(text.find_last_not_of('\n') + 1);
    command->footer(text);
}
