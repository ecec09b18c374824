// Windows has no FIFOs or terminals among files: binary, and not handed to child processes.
#include "files/FileStart.h"

#include <fcntl.h>
#include <io.h>

int OpenToRead(const std::string& path) {
    return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
