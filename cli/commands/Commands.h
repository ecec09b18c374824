// The five commands of ostrum-flash.
#pragma once

#include "commands/CommandContext.h"
#include "fleet/FlashConsole.h"

#include <ostream>

CommandOutcome RunProgram(FlashConsole& engine, const CommandContext& context);
CommandOutcome RunVerify(FlashConsole& engine, const CommandContext& context);
CommandOutcome RunRead(FlashConsole& engine, const CommandContext& context);
CommandOutcome RunInfo(FlashConsole& engine, const CommandContext& context);
// Needs no board: the raw image of FILE written to OUTPUT.
CommandOutcome RunConvert(const CommandContext& context);

// The stage a command's progress names until the engine reports its first.
const char* DefaultStage(Command command);
// Runs program, verify, read, info or convert with the engine given; the other commands do not
// run through an engine and end as a usage failure here.
CommandOutcome RunOnBoard(FlashConsole& engine, const CommandContext& context);

// Needs no board; returns the exit code.
int RunPorts(const Options& options, std::ostream& out);
