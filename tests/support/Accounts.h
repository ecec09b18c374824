// Permission tests: a user without rights, and a check made as that user.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// The uid a permission test may drop to: this process's own when it runs without rights, else
// that of "nobody"; nothing (with the reason in `why`) when there is no such user.
std::optional<unsigned> UnprivilegedUser(std::string& why);

// Runs `check` in a forked child that has dropped to `user` and its group; true when the check
// held there. The caller must run no other thread, as a child forked beside threads may only
// make system calls.
bool HoldsForUser(unsigned user, const std::function<bool()>& check);

} // namespace testsupport
