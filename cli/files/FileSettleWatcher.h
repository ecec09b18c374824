// Waits, with the system's change notification and no polling (inotify on Linux,
// ReadDirectoryChangesW on Windows), until a file has changed and then stayed unchanged for a
// while: the implementation tools write a bitstream in pieces, and a half-written file must not
// be programmed. The file's folder is watched, so a file that is replaced (written elsewhere and
// renamed), removed and made again, or not there yet is followed as well as one written in place.
#pragma once

#include "stop/StopSignals.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class FileSettleWatcher {
public:
    FileSettleWatcher(std::string path, std::chrono::milliseconds settle);
    ~FileSettleWatcher();
    FileSettleWatcher(const FileSettleWatcher&) = delete;
    FileSettleWatcher& operator=(const FileSettleWatcher&) = delete;

    // Starts watching; the reason in words when that cannot be done (no such folder, no
    // notification left to the system).
    std::optional<std::string> Start();

    enum class Wake {
        Settled,     // the file changed and has stayed as it is for the settle time
        Interrupted, // a stop request arrived
        Lost,        // the folder went away: nothing more can be seen
    };
    // Blocks until one of the three. Changes made since the last wait ended (during a run)
    // count as a change at the moment of this call.
    Wake WaitForSettledChange(StopSignals::Handle stop);

private:
    // Reads the events waiting; whether one concerned the file, and whether the folder is gone.
    bool DrainEvents(bool& folderGone);
    bool FileIsThere() const;

    std::string path;
    std::string directory;
    std::string name;
    std::chrono::milliseconds settle;
#ifdef _WIN32
    struct DirectoryWatch; // the folder's handle and the read under way
    std::unique_ptr<DirectoryWatch> watch;
#else
    int inotifyFd = -1;
#endif
};
