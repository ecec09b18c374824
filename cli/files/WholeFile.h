// A file written whole or not at all: the bytes go to a new file in the same folder, are synced
// to the disk and only then renamed over the path. Whatever stood at the path stays as it was
// until that rename, so a full disk, a refused write or a process ended halfway leaves the old
// file untouched; a symbolic link standing at the path is replaced, never followed (under sudo
// a link must not let a write reach the file it names).
#pragma once

#include <string>
#include <string_view>

enum class FileAccess {
    Kept,          // a new file gets the usual permissions, a replaced one keeps its own
    ReadableByAll, // 0644 on POSIX whatever stood there (a system file, such as a udev rule)
};

// 0, or the system's error number (errno) of what could not be done; then no file is left
// behind in the folder.
int WriteWholeFile(const std::string& path, std::string_view bytes,
                   FileAccess access = FileAccess::Kept);

// Why the path cannot take a file, asked before the work that makes its bytes: EISDIR for a
// folder, EACCES for a file that is not to be written (read-only), the folder's own error when
// no file can be made in it; 0 when it can. A symbolic link at the path counts as the place for
// a new file.
int WholeFileProblem(const std::string& path);
