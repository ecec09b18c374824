// What the command-line tests share, on the toolkit of tests/support: a fixture with a scratch
// folder and a port directory of its own, and ostrum-flash run with that directory.
#pragma once

#include "FlashProgram.h"
#include "Images.h"
#include "Scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using testsupport::ExpectFailureLine;
using testsupport::FlashRun;
using testsupport::Image;
using testsupport::Lines;

// Runs ostrum-flash with these variables set on top of this process's environment.
FlashRun RunFlash(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& env, int timeoutSeconds = 60);

class CliTest : public ::testing::Test {
protected:
    // ostrum-flash with the port directory pointed at this test's own.
    FlashRun Flash(const std::vector<std::string>& arguments, int timeoutSeconds = 60) const;

    std::string WriteScratch(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        return folder.Write(name, bytes).string();
    }
    std::vector<std::uint8_t> ReadScratch(const std::string& path) const {
        return testsupport::Scratch::Read(path);
    }
    std::string ScratchPath(const std::string& name) const { return folder.Path(name).string(); }
    // Maps COM<number> to a device in the port directory.
    void Register(int number, const std::string& device) const { folder.MapCom(number, device); }

    const testsupport::Scratch folder;
    const std::filesystem::path scratch = folder.Path();
    const std::filesystem::path portDirectory = folder.PortDirectory();
};
