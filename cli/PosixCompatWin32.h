// Included before every command-line source on Windows: the few POSIX names they use that the
// Windows C library spells differently or lacks. binmode.o, linked into the program, makes
// binary the default mode of files opened otherwise.
#pragma once

#ifdef _WIN32
// localtime_r, which the C library gives under the POSIX name only when asked.
#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L
#endif
#include <time.h>
#include <io.h>
#include <fcntl.h>
#include <wchar.h>

// Every open() in these sources passes O_CLOEXEC: on Windows the same request is _O_NOINHERIT,
// and a file read or written there must also be binary, which POSIX files always are (a text
// mode read would end at the first 0x1A byte and turn CR LF into LF).
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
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
