// The commands of ostrum-flash.
#pragma once

#include "core/CommandContext.h"
#include "fleet/FlashConsole.h"

#include <ostream>

CommandOutcome RunProgram(FlashConsole& engine, const CommandContext& context);
CommandOutcome RunVerify(FlashConsole& engine, const CommandContext& context);
CommandOutcome RunRead(FlashConsole& engine, const CommandContext& context);
CommandOutcome RunErase(FlashConsole& engine, const CommandContext& context);
CommandOutcome RunInfo(FlashConsole& engine, const CommandContext& context);
// Needs no board: the raw image of FILE written to OUTPUT.
CommandOutcome RunConvert(const CommandContext& context);

// Needs no board: the ports listed on out, or with --json in the outcome's own summary.
CommandOutcome RunPorts(const OutputOptions& output, std::ostream& out);
