// The five commands of ostrum-flash.
#pragma once

#include "CommandContext.h"
#include "FlashConsole.h"

#include <ostream>

CommandOutcome RunProgram(FlashConsole& engine, const CommandContext& context);
CommandOutcome RunVerify(FlashConsole& engine, const CommandContext& context);
CommandOutcome RunRead(FlashConsole& engine, const CommandContext& context);
CommandOutcome RunInfo(FlashConsole& engine, const CommandContext& context);
// Needs no board: the raw image of FILE written to OUTPUT.
CommandOutcome RunConvert(const CommandContext& context);
// Needs no board; returns the exit code.
int RunPorts(const Options& options, std::ostream& out);
