/*
 * Helpers for the fault tests: seeded byte images, a temporary folder with a port directory where
 * COM names link to devices, starting the flash tool as a child, UTF-8 to wide text, and checks on
 * a finished child run. Those checks confirm that the run did not crash and that it printed
 * exactly one failure line. A Scratch must outlive every path it handed out, because its
 * destructor removes the whole folder.
 */
#include "FaultsSupport.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace faults {

Bytes Image(std::size_t size, std::uint32_t seed) {
    Bytes image(size);
    std::mt19937 random(seed);
    for (auto& byte : image) {
        // Gives values 1 to 254 only, never 0x00 or 0xFF; the same size and seed always give the
        // same bytes.
        byte = static_cast<std::uint8_t>(1 + random() % 254);
    }
    const std::uint8_t syncWord[] = {0xAA, 0x99, 0x55, 0x66}; // what the FPGA looks for
    // The sync word goes at offsets 4 to 7. A shorter image gets only the bytes that fit; for
    // example, size 6 gets the first two.
    for (std::size_t i = 0; i < sizeof syncWord && 4 + i < size; ++i) {
        image[4 + i] = syncWord[i];
    }
    return image;
}

Scratch::Scratch() {
    std::string pattern = (fs::temp_directory_path() / "ostrum-faults-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no scratch folder");
    }
    root = pattern;
    fs::create_directories(PortDirectory());
}

Scratch::~Scratch() {
    std::error_code error;
    // Owner rights are added back to the root first, so a test that removed them does not block
    // removal. Failures go into error and are not thrown.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(root, error);
}

fs::path Scratch::Write(const std::string& name, const Bytes& bytes) const {
    const fs::path path = Path(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

void Scratch::MapCom(int number, const fs::path& device) const {
    fs::create_symlink(device, PortDirectory() / ("COM" + std::to_string(number)));
}

ProcessResult RunFlash(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    std::vector<std::string> argv{OSTRUM_FLASH_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testsupport::RunChild(argv, options);
}

std::wstring WidePath(const std::string& utf8) {
    std::wstring wide;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // Worked example: é is C3 A9. C3 gives extra 1, the mask 0x1F keeps 0x03, and (0x03 << 6)
        // | 0x29 is 0xE9. A sequence cut short at the end uses only the bytes left.
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        wide += static_cast<wchar_t>(c);
        i += 1 + extra;
    }
    return wide;
}

void ExpectNoCrash(const ProcessResult& run) {
    EXPECT_FALSE(run.timedOut) << "ostrum-flash did not end within the test's limit";
    EXPECT_EQ(run.signal, 0) << "ostrum-flash was ended by signal " << run.signal << "\n"
                             << run.err;
    EXPECT_TRUE(run.exitCode >= 0 && run.exitCode <= 4) << "exit " << run.exitCode << "\n"
                                                        << run.err;
    for (const char* report : {"Sanitizer", "runtime error:", "Assertion", "terminate called"}) {
        EXPECT_EQ(run.err.find(report), std::string::npos) << run.err;
    }
}

std::string FailureLine(const ProcessResult& run) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(run.err)) {
        if (line.rfind("ostrum-flash: ", 0) == 0 && line.find(" failed: ") != std::string::npos) {
            found.push_back(line);
        }
    }
    // Exactly one matching line is required. With zero or several, the test fails and the empty
    // string is returned.
    EXPECT_EQ(found.size(), 1u) << run.err;
    return found.size() == 1 ? found.front() : "";
}

std::optional<unsigned> UnprivilegedUser(std::string& why) {
    // When not running as root, this returns the caller's real uid. As root, it returns nobody's
    // uid, or nullopt with why set when that user is missing.
    if (geteuid() != 0) {
        return getuid();
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        why = "running as root and there is no user \"nobody\" to drop to";
        return std::nullopt;
    }
    return nobody->pw_uid;
}

} // namespace faults
