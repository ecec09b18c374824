// The help's own words: the exit codes, several boards, and the footer of a command's help.
#pragma once

#include <CLI/CLI.hpp>

#include <initializer_list>
#include <string>

constexpr std::initializer_list<int> kEveryExitCode = {0, 1, 2, 3, 4, 130};

// How several boards are run, for the help of the commands that take them.
extern const char* const kSeveralBoards;

// The exit codes given, each with what it means.
std::string ExitCodesText(std::initializer_list<int> codes, const char* heading = "Exit codes:");

// A command's help names the global options it takes and the exit codes it can give.
void DescribeCommand(const CLI::App& app, CLI::App* command,
                     std::initializer_list<const char*> globals,
                     std::initializer_list<int> exitCodes, const char* exitHeading = "Exit codes:");
