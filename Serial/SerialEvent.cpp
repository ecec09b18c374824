// CSerialEvent: the manual-reset event of overlapped transfers.
#include "Serial/Serial.h"

#include "Serial/SerialPlatform.h"

#include <chrono>
#include <new>

void CSerialEvent::Set() {
    // Notified under the lock: a waiter cannot return, and perhaps destroy the event, before
    // Set has finished with it.
    std::lock_guard lock(m_mutex);
    m_bSignalled = true;
    m_cv.notify_all();
}

CSerialEvent::~CSerialEvent() {
    serial::detail::AwaitPublishing();
    std::lock_guard lock(m_mutex);
}

void CSerialEvent::Reset() {
    std::lock_guard lock(m_mutex);
    m_bSignalled = false;
}

bool CSerialEvent::IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_bSignalled;
}

bool CSerialEvent::Wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (timeoutMs == INFINITE) {
        m_cv.wait(lock, [this] { return m_bSignalled; });
        return true;
    }
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [this] { return m_bSignalled; });
}

namespace serial::detail {

std::uint32_t NewOverlappedEvent(CSerialEvent*& event) {
    event = new (std::nothrow) CSerialEvent;
    return event ? 0 : kErrorNoMemory;
}

} // namespace serial::detail
