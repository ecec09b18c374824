/*
 * Gives permission tests a uid without rights and runs a check as that uid in a forked child. The
 * check's result comes back only as the child's exit status.
 */
#include "Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::optional<unsigned> UnprivilegedUser(std::string& why) {
    if (geteuid() != 0) {
        // Without effective root, the real uid is returned as it is, with no need to look up
        // "nobody".
        return getuid();
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        why = "running as root and there is no user \"nobody\" to drop to";
        return std::nullopt;
    }
    return nobody->pw_uid;
}

bool HoldsForUser(unsigned user, const std::function<bool()>& check) {
    const passwd* account = getpwuid(user);
    // A uid with no passwd entry uses its own number as its group id.
    const gid_t group = account ? account->pw_gid : user;
    const pid_t child = fork();
    if (child == 0) {
        // A child already running as `user` skips the drop. Otherwise the supplementary groups and
        // gid are changed before setuid, while the process still has the rights to do so.
        const bool dropped = getuid() == user ||
                             (setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0);
        _exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace testsupport
