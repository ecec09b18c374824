// CSerialEvent on Windows: a manual-reset Win32 event, so that ReadFile, WriteFile and
// WaitCommEvent signal it themselves.
#include "Serial/Serial.h"

#include <windows.h>

CSerialEvent::CSerialEvent() : m_hEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CSerialEvent::~CSerialEvent() {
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
