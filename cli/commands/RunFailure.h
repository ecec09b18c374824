// A run's or a session's outcome (the engine's) in plain words: the failing step and its cause
// as the command line explains them.
#pragma once

#include "core/CommandContext.h"
#include "core/CommandOutcome.h"
#include "ConfigurationRun.h"

#include <optional>

std::optional<Failure> FailureOf(const RunOutcome& run, const CommandContext& context);

// What the summary reports of the board: the identity once read, the first difference.
void NoteBoardFacts(const RunOutcome& run, CommandOutcome& outcome);
