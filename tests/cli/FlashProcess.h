// Runs the real ostrum-flash binary and collects what it printed and how it ended.
#pragma once

#include "ChildProcess.h"

#include <map>
#include <string>
#include <vector>

using FlashRun = testsupport::ChildResult;
using testsupport::Lines;

// Runs ostrum-flash with these arguments; env entries are set on top of this process's
// environment. The child is killed after timeoutSeconds.
FlashRun RunFlash(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& env = {}, int timeoutSeconds = 60);
