/*
 * Scratch makes a unique folder with mkdtemp under the system temporary directory and creates its
 * ports subfolder at once. Path, Write and Read work inside that folder, and MapCom adds COM names
 * as symlinks in the ports folder. The destructor removes the folder, ignoring errors.
 */
#include "Scratch.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

Scratch::Scratch() {
    std::string pattern = (fs::temp_directory_path() / "ostrum-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no scratch folder");
    }
    root = pattern;
    fs::create_directories(PortDirectory());
}

Scratch::~Scratch() {
    std::error_code error;
    // Gives the owner full rights on the root again, so remove_all can enter it even if a test
    // took those rights away.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(root, error);
}

fs::path Scratch::Path(const std::string& name) const {
    return root / fs::u8path(name);
}

fs::path Scratch::Write(const std::string& name, const Bytes& bytes) const {
    const fs::path path = Path(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path;
}

Bytes Scratch::Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields no bytes instead of an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Scratch::MapCom(int number, const fs::path& device) const {
    // create_symlink throws if this COM name already exists in the folder.
    fs::create_symlink(device, PortDirectory() / ("COM" + std::to_string(number)));
}

} // namespace testsupport
