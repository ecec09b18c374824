// A run's or a session's outcome (the engine's) in plain words: the failing step and its cause
// as the command line explains them.
#pragma once

#include "core/CommandContext.h"
#include "core/CommandOutcome.h"
#include "ConfigurationRun.h"

#include <optional>

std::optional<Failure> FailureOf(const RunOutcome& run, const CommandContext& context);

// program's failure after the flash was touched (the engine's run ended in stage) says what the
// flash holds now, as a stop by Ctrl-C does.
void SayWhatTheFlashHolds(Failure& failure, FlashStage stage);

// What the summary reports of the board: the identity once read, the first difference.
void NoteBoardFacts(const RunOutcome& run, CommandOutcome& outcome);
