/*
 * Opens read-only and non-blocking, never as a controlling terminal, and closed on exec.
 */
#include "files/FileStart.h"

#include <fcntl.h>

int OpenToRead(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}
