// Runs the real ostrum-flash binary and collects what it printed and how it ended.
#pragma once

#include <map>
#include <string>
#include <vector>

struct FlashRun {
    int exitCode = -1; // -1 when it did not end by itself
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs ostrum-flash with these arguments; env entries are set on top of this process's
// environment. The child is killed after timeoutSeconds.
FlashRun RunFlash(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& env = {}, int timeoutSeconds = 60);

// Splits output into lines, without their line ends.
std::vector<std::string> Lines(const std::string& text);
