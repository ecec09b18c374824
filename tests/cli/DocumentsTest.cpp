// The manual page and the bash completion name every command and every option that the
// command line's own definition holds, so that neither falls behind the parser.
#include "commands/CommandLine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string ReadSourceFile(const std::string& path) {
    std::ifstream in(std::string(OSTRUM_SOURCE_DIR) + "/" + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The words of the completion's `name="..."` list.
std::string CompletionList(const std::string& completion, const std::string& name) {
    std::smatch found;
    const std::regex list("local " + name + "=\"([^\"]*)\"");
    return std::regex_search(completion, found, list) ? " " + found[1].str() + " " : "";
}

bool NamesWord(const std::string& text, const std::string& word) {
    return std::regex_search(text, std::regex("(^|[^-\\w])" + word + "($|[^-\\w])"));
}

class Documents : public ::testing::Test {
protected:
    const std::vector<CommandDefinition> definition = CommandLineDefinition();
    const std::string manual = ReadSourceFile("packaging/man/ostrum-flash.1");
    const std::string completion = ReadSourceFile("packaging/bash-completion/ostrum-flash");
};

// A command is an entry of the manual's list of commands (".B", ".BI" or ".BR" and its name) and
// a word of the completion's list; an option is named in the manual as roff writes it
// (\-\-length) and in the completion; a global one in its list of global options.
TEST_F(Documents, NameEveryCommandAndOption) {
    ASSERT_GT(definition.size(), 1u) << "no commands in the definition";
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(completion.empty());
    const std::string commands = CompletionList(completion, "commands");
    const std::string globals = CompletionList(completion, "global_options");
    for (const CommandDefinition& command : definition) {
        if (!command.name.empty()) {
            EXPECT_TRUE(std::regex_search(manual,
                                          std::regex("\n\\.B[IR]? " + command.name + "\\b")))
                << "the manual page lacks the command " << command.name;
            EXPECT_NE(commands.find(" " + command.name + " "), std::string::npos)
                << "the completion lacks the command " << command.name;
        }
        for (const std::string& option : command.options) {
            const std::string roff = std::regex_replace(option, std::regex("-"), "\\-");
            EXPECT_NE(manual.find(roff), std::string::npos)
                << "the manual page lacks " << option << " (" << command.name << ")";
            const std::string& where = command.name.empty() ? globals : completion;
            EXPECT_TRUE(NamesWord(where, option))
                << "the completion lacks " << option << " (" << command.name << ")";
        }
    }
}

// Every kind of port name --port takes is in the manual's PORT NAMES, as the help names them.
TEST_F(Documents, NameEveryPortForm) {
    const std::size_t portNames = manual.find(".SH PORT NAMES");
    ASSERT_NE(portNames, std::string::npos);
    const std::string section =
        manual.substr(portNames, manual.find("\n.SH ", portNames + 1) - portNames);
    for (const char* form : {"COM", "/dev/ttyACM0", "rfc2217://", "socket://"}) {
        EXPECT_NE(section.find(form), std::string::npos) << "PORT NAMES lacks " << form;
    }
}

} // namespace
