// The start of a file read for a command: at most a limit of bytes of a regular file, and the
// file's whole size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 0, or the error number: EISDIR for a folder, EINVAL for what is not a regular file (a FIFO,
// a device, a socket: nothing is read from it, so nothing can block), else the system's.
int ReadFileStart(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                  std::uint64_t& fileSize);

// The file opened for reading, without blocking on a FIFO and without becoming the process's
// terminal; binary on Windows. The descriptor, or -1 with errno set.
int OpenToRead(const std::string& path);
