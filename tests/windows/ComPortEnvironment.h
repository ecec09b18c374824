// What the Windows suites need from the machine they run on: the COM port where a virtual board
// answers (OSTRUM_TEST_PORT, e.g. "COM5", set by scripts/test-windows) and whether they run under
// Wine, which cannot show everything a real serial driver does.
#pragma once

#include <cstdint>
#include <string>

namespace wintest {

// "COM5", or empty when no board is mapped (the tests that need one skip).
std::string BoardPort();
// The port's number: 5 for "COM5".
int BoardPortNumber();
// "\\.\COM5"
std::string BoardDevice();
bool UnderWine();
// Waits until at least count bytes wait in the input queue of an open port (its handle,
// CSerial::m_hPort); false after timeoutMs.
bool WaitUntilInputQueued(std::intptr_t port, unsigned count, int timeoutMs = 5000);

} // namespace wintest

// Skips a test that needs the board's port when none is mapped.
#define REQUIRE_BOARD_PORT()                                                                       \
    do {                                                                                           \
        if (::wintest::BoardPort().empty())                                                        \
            GTEST_SKIP() << "OSTRUM_TEST_PORT names no COM port with a board behind it";           \
    } while (false)

// Skips a test of what a pseudo-terminal behind Wine cannot show, naming why; such a test is
// checked on a real Windows machine.
#define SKIP_UNDER_WINE(reason)                                                                    \
    do {                                                                                           \
        if (::wintest::UnderWine())                                                                \
            GTEST_SKIP() << "not shown under Wine: " << (reason)                                   \
                         << "; checked only on a real Windows machine";                            \
    } while (false)
