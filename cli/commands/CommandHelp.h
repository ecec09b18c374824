// The help's own words: the exit codes, several boards, and the footer of a command's help.
#pragma once

#include <CLI/CLI.hpp>

#include <initializer_list>
#include <string>

constexpr std::initializer_list<int> kEveryExitCode = {0, 1, 2, 3, 4, 130};

// How several boards are run, for the help of the commands that take them.
extern const char* const kSeveralBoards;

// The exit codes given, each with what it means; choosesBoard: for a command that finds its
// board (2 then also means several boards present).
std::string ExitCodesText(std::initializer_list<int> codes, const char* heading = "Exit codes:",
                          bool choosesBoard = true);

// A command's help names the global options it takes and the exit codes it can give.
void DescribeCommand(const CLI::App& app, CLI::App* command,
                     std::initializer_list<const char*> globals,
                     std::initializer_list<int> exitCodes, const char* exitHeading = "Exit codes:");
