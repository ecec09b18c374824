// CSerialEvent on Windows: a manual-reset Win32 event, so that ReadFile, WriteFile and
// WaitCommEvent signal the class's own event themselves. A caller's record's event is signalled
// by PublishOutcome, once the outcome is in the record.
#include "Serial/Serial.h"

#include "Serial/SerialPlatform.h"

#include <windows.h>

CSerialEvent::CSerialEvent() : m_hEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CSerialEvent::~CSerialEvent() {
    serial::detail::AwaitPublishing(); // a record's outcome may still be signalling this event
    if (m_hEvent)
        CloseHandle(m_hEvent);
}

void CSerialEvent::Set() {
    SetEvent(m_hEvent);
}

void CSerialEvent::Reset() {
    ResetEvent(m_hEvent);
}

bool CSerialEvent::IsSet() const {
    return WaitForSingleObject(m_hEvent, 0) == WAIT_OBJECT_0;
}

bool CSerialEvent::Wait(std::uint32_t timeoutMs) {
    return WaitForSingleObject(m_hEvent, timeoutMs) == WAIT_OBJECT_0;
}
