/*
 * Linux side of the settle watcher, built on inotify on the file's folder rather than on the file
 * itself. Start makes a non-blocking inotify descriptor and watches the folder.
 * WaitForSettledChange polls that descriptor together with the stop handle. DrainEvents sorts the
 * queued events into ones naming the file, a lost-events overflow, or the folder's end, and
 * FileIsThere confirms a regular file before a settle is reported.
 */
#include "files/FileSettleWatcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>

namespace {

// Everything that can leave the file with other contents.
constexpr std::uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM;
// Any of these ends the watch: the folder was removed, moved, unmounted or dropped from inotify.
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

} // namespace

FileSettleWatcher::FileSettleWatcher(std::string watched, std::chrono::milliseconds settle)
    : path(std::move(watched)), settle(settle) {
    const std::filesystem::path file(path);
    // A bare name such as "top.bit" has no parent path, so the current folder is watched.
    directory = file.has_parent_path() ? file.parent_path().string() : ".";
    name = file.filename().string();
}

FileSettleWatcher::~FileSettleWatcher() {
    if (inotifyFd >= 0) {
        close(inotifyFd);
    }
}

std::optional<std::string> FileSettleWatcher::Start() {
    inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        return std::string("inotify cannot be used: ") + std::strerror(errno);
    }
    if (inotify_add_watch(inotifyFd, directory.c_str(), kFileEvents | kFolderGone) < 0) {
        return "the folder " + directory + " cannot be watched: " + std::strerror(errno);
    }
    return std::nullopt;
}

FileSettleWatcher::Wake FileSettleWatcher::WaitForSettledChange(StopSignals::Handle stop) {
    bool folderGone = false;
    // Events queued since the last wait, during a run, count as a change made now, which starts
    // the settle timer.
    bool changed = DrainEvents(folderGone);
    auto quietSince = std::chrono::steady_clock::now();
    for (;;) {
        if (folderGone) {
            return Wake::Lost;
        }
        int timeoutMs = -1; // nothing to wait for but the next event
        if (changed) {
            // Settle time left: with settle 1000 ms and 300 ms since the last event, the timeout
            // is 700 ms; past the end it is clamped to 0.
            const auto left = settle - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - quietSince);
            timeoutMs = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        pollfd fds[] = {{inotifyFd, POLLIN, 0}, {stop, POLLIN, 0}};
        const int ready = poll(fds, 2, timeoutMs);
        // A signal (EINTR) just loops again; any other poll error ends the watch as Lost.
        if (ready < 0 && errno != EINTR) {
            return Wake::Lost;
        }
        // The stop handle is tested before the inotify descriptor, so a stop wins when both are
        // ready.
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            return Wake::Interrupted;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            if (DrainEvents(folderGone)) {
                changed = true;
                quietSince = std::chrono::steady_clock::now();
            }
            continue;
        }
        if (ready == 0 && changed) {
            if (FileIsThere()) {
                return Wake::Settled;
            }
            changed = false; // removed and not written again (yet)
        }
    }
}

bool FileSettleWatcher::DrainEvents(bool& folderGone) {
    bool concernsFile = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = read(inotifyFd, buffer, sizeof buffer);
        if (length <= 0) {
            // The descriptor is non-blocking, so read fails with EAGAIN once the queue is empty.
            return concernsFile; // EAGAIN: all read
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            if (event->mask & IN_Q_OVERFLOW) {
                concernsFile = true; // events were lost: one of them may have been the file's
            } else if (event->mask & kFolderGone) {
                folderGone = true;
            } else if (event->len > 0 && name == event->name) {
                concernsFile = true;
            }
            // Each record is the fixed header followed by len bytes of name.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool FileSettleWatcher::FileIsThere() const {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
