// What the command-line tests share: a private port directory, scratch files and sample images.
#pragma once

#include "FlashProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A configuration-like image: padding, the sync word AA 99 55 66, then varied bytes.
std::vector<std::uint8_t> SampleImage(std::size_t size, std::uint32_t seed = 1);

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // ostrum-flash with the port directory pointed at this test's own.
    FlashRun Flash(const std::vector<std::string>& arguments, int timeoutSeconds = 60) const;

    std::string WriteScratch(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    std::vector<std::uint8_t> ReadScratch(const std::string& path) const;
    std::string ScratchPath(const std::string& name) const { return (scratch / name).string(); }
    // Maps COM<number> to a device in the port directory.
    void Register(int number, const std::string& device) const;

    std::filesystem::path scratch;
    std::filesystem::path portDirectory;
};

// Exactly one line of the stderr text says the command failed, and it contains each fragment.
void ExpectFailureLine(const FlashRun& run, const std::vector<std::string>& fragments);
