#include "files/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

fs::path FolderOf(const fs::path& path) {
    const fs::path folder = path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// A name no other writer uses: hidden, beside the file, with a random part.
fs::path TemporaryName(const fs::path& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return FolderOf(path) /
           ("." + path.filename().string() + "." + std::to_string(random()) + ".new");
}

int OpenTemporary(const fs::path& path, fs::path& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = TemporaryName(path);
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return written < 0 ? errno : EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// A device or a pipe the user named (/dev/null, a FIFO) has no old contents to keep: the bytes
// go into it.
int WriteIntoDevice(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = WriteAll(fd, bytes);
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

// A rule is for everyone to read. Otherwise the file that stood at the path keeps its owner
// (where this process may give it, as under sudo) and its permissions; nothing there, or a link,
// leaves the new file's own.
int SetAccess(int fd, const fs::path& path, FileAccess access) {
    if (access == FileAccess::ReadableByAll) {
        return ::fchmod(fd, 0644) == 0 ? 0 : errno;
    }
    struct stat old {};
    if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        return 0;
    }
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not permitted: the file is then the writer's, as any new file would be.
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

// The rename made lasting: the folder's entry is on the disk too.
void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

int WholeFileProblem(const std::string& path) {
    struct stat old {};
    if (::lstat(path.c_str(), &old) == 0 && !S_ISLNK(old.st_mode)) {
        if (S_ISDIR(old.st_mode)) {
            return EISDIR;
        }
        if (::access(path.c_str(), W_OK) != 0) {
            return errno;
        }
        if (!S_ISREG(old.st_mode)) {
            return 0; // a device takes the bytes itself
        }
    }
    return ::access(FolderOf(path).c_str(), W_OK) == 0 ? 0 : errno;
}

int WriteWholeFile(const std::string& path, std::string_view bytes, FileAccess access) {
    if (const int problem = WholeFileProblem(path)) {
        return problem;
    }
    struct stat old {};
    if (::lstat(path.c_str(), &old) == 0 && (S_ISCHR(old.st_mode) || S_ISFIFO(old.st_mode))) {
        return WriteIntoDevice(path, bytes);
    }
    fs::path temporary;
    const int fd = OpenTemporary(path, temporary);
    if (fd < 0) {
        return errno;
    }
    int error = SetAccess(fd, path, access);
    if (error == 0) {
        error = WriteAll(fd, bytes);
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    SyncFolder(FolderOf(path));
    return 0;
}
