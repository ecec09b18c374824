// Included before every command-line source on Windows: the few POSIX names they use that the
// Windows C library spells differently or lacks. Binary mode for every file comes from
// binmode.o, linked into the program.
#pragma once

#ifdef _WIN32
#include <io.h>
#include <fcntl.h>
#include <wchar.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0 // handles are not inherited unless asked
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0 // no controlling terminals
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0 // the program reads only files on disk (a device is refused first)
#endif
#ifndef SIGPIPE
#define SIGPIPE 13 // unknown to the C library: ignoring it fails harmlessly
#endif
#ifndef W_OK
#define W_OK 2
#endif

#ifdef __cplusplus
// std::filesystem paths are wide on Windows.
inline int access(const wchar_t* path, int mode) {
    return _waccess(path, mode);
}
#endif
#endif
