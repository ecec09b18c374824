// Operations left pending on a caller's overlapped record, on Windows: real overlapped I/O.
//
// The system finishes the transfer and signals the record's event; a thread-pool wait on that
// event then copies the outcome into the record (Internal, InternalHigh), which is what
// CSerial::GetOverlappedResult waits for. Each operation keeps its own OVERLAPPED until the
// system has finished with it; Close cancels what is still pending and waits for the end.
#include "Serial/SerialPlatform.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <new>

namespace serial::detail {

class PendingTransfers {
public:
    explicit PendingTransfers(HANDLE device) : m_device(device) {}
    ~PendingTransfers();
    PendingTransfers(const PendingTransfers&) = delete;
    PendingTransfers& operator=(const PendingTransfers&) = delete;

    std::uint32_t Start(const RecordOperation& operation, std::uint32_t& doneAtOnce);

private:
    struct Operation {
        PendingTransfers* owner = nullptr;
        OVERLAPPED overlapped{};
        CSerialOverlapped* record = nullptr;
        HANDLE ownEvent = nullptr; // when the caller's record brings none
        HANDLE wait = nullptr;
        std::atomic<bool> finished{false};
        DWORD events = 0; // WaitCommEvent's bits, copied out on completion
        std::uint32_t* occurredEvents = nullptr;
    };

    static void CALLBACK OnSignalled(void* context, BOOLEAN timedOut);
    static void NoteEvents(const Operation& operation);
    void Finish(Operation& operation);
    void Release(Operation& operation);
    void ReleaseFinished();

    const HANDLE m_device;
    std::mutex m_mutex;
    std::list<std::unique_ptr<Operation>> m_operations;
};

namespace {

// Outcomes arrive on the system's wait threads. They are published under one mutex and announced
// on one condition, not through the record's atomic wait: the MinGW runtime's atomic wait can
// miss a notification that comes between its check and its sleep, and a reader then waits for
// ever on a finished read.
std::mutex outcomeMutex;
std::condition_variable outcomeArrived;

BOOL StartOnDevice(HANDLE device, const RecordOperation& operation, OVERLAPPED* overlapped,
                   DWORD* count, DWORD* events) {
    switch (operation.kind) {
    case RecordOperation::Kind::Read:
        return ReadFile(device, operation.data, operation.count, count, overlapped);
    case RecordOperation::Kind::Write:
        return WriteFile(device, operation.data, operation.count, count, overlapped);
    case RecordOperation::Kind::WaitForEvent:
        return WaitCommEvent(device, events, overlapped);
    }
    return FALSE;
}

} // namespace

// The bits join those not yet taken: the caller's own wait may end at the same moment on its
// thread, and two waits that end together must lose none.
void PendingTransfers::NoteEvents(const Operation& operation) {
    std::atomic_ref(*operation.occurredEvents)
        .fetch_or(static_cast<std::uint32_t>(operation.events));
}

// The outcome goes in last: whoever sees it may free the record and its event at once.
void PendingTransfers::Finish(Operation& operation) {
    DWORD count = 0;
    const BOOL succeeded = ::GetOverlappedResult(m_device, &operation.overlapped, &count, FALSE);
    const std::uint32_t error = succeeded ? 0 : static_cast<std::uint32_t>(GetLastError());
    if (operation.occurredEvents && succeeded)
        NoteEvents(operation);
    {
        std::lock_guard lock(outcomeMutex);
        CSerialOverlapped& record = *operation.record;
        record.InternalHigh = count;
        record.Internal = error;
    }
    outcomeArrived.notify_all();
    operation.finished = true;
}

void CALLBACK PendingTransfers::OnSignalled(void* context, BOOLEAN /*timedOut*/) {
    auto& operation = *static_cast<Operation*>(context);
    operation.owner->Finish(operation);
}

std::uint32_t PendingTransfers::Start(const RecordOperation& request, std::uint32_t& doneAtOnce) {
    ReleaseFinished();
    auto operation = std::unique_ptr<Operation>(new (std::nothrow) Operation);
    if (!operation)
        return kErrorNoMemory;
    operation->owner = this;
    operation->record = request.record;
    if (request.kind == RecordOperation::Kind::WaitForEvent)
        operation->occurredEvents = request.occurredEvents;
    CSerialOverlapped& record = *request.record;
    if (record.hEvent) {
        operation->overlapped.hEvent = record.hEvent->NativeHandle();
    } else {
        operation->ownEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!operation->ownEvent)
            return static_cast<std::uint32_t>(GetLastError());
        operation->overlapped.hEvent = operation->ownEvent;
    }

    record.Internal = STATUS_PENDING;
    record.InternalHigh = 0;
    DWORD count = 0;
    if (StartOnDevice(m_device, request, &operation->overlapped, &count, &operation->events)) {
        // Finished at once: whoever waits on the record's event still wakes.
        if (operation->occurredEvents)
            NoteEvents(*operation);
        SetEvent(operation->overlapped.hEvent);
        record.InternalHigh = count;
        record.Internal = 0;
        doneAtOnce = count;
        if (operation->ownEvent)
            CloseHandle(operation->ownEvent);
        return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        record.Internal = error;
        if (operation->ownEvent)
            CloseHandle(operation->ownEvent);
        return error;
    }

    Operation* pending = operation.get();
    {
        std::lock_guard lock(m_mutex);
        m_operations.push_back(std::move(operation));
    }
    if (!RegisterWaitForSingleObject(&pending->wait, pending->overlapped.hEvent, OnSignalled,
                                     pending, INFINITE, WT_EXECUTEONLYONCE)) {
        // Nobody would copy the outcome: end the transfer here and report why.
        const DWORD registerError = GetLastError();
        pending->wait = nullptr;
        CancelIoEx(m_device, &pending->overlapped);
        Finish(*pending);
        return registerError;
    }
    return 0;
}

void PendingTransfers::Release(Operation& operation) {
    if (operation.wait)
        UnregisterWaitEx(operation.wait, INVALID_HANDLE_VALUE); // waits for a running callback
    operation.wait = nullptr;
    if (!operation.finished) {
        DWORD unused = 0;
        ::GetOverlappedResult(m_device, &operation.overlapped, &unused, TRUE);
        Finish(operation);
    }
    if (operation.ownEvent)
        CloseHandle(operation.ownEvent);
    operation.ownEvent = nullptr;
}

void PendingTransfers::ReleaseFinished() {
    std::lock_guard lock(m_mutex);
    for (auto it = m_operations.begin(); it != m_operations.end();) {
        if ((*it)->finished) {
            Release(**it);
            it = m_operations.erase(it);
        } else {
            ++it;
        }
    }
}

// Whatever is still pending is cancelled (finishing with ERROR_OPERATION_ABORTED) and waited
// for, so that no record or buffer is written after Close.
PendingTransfers::~PendingTransfers() {
    std::lock_guard lock(m_mutex);
    if (!m_operations.empty())
        CancelIoEx(m_device, nullptr);
    for (auto& operation : m_operations)
        Release(*operation);
    m_operations.clear();
}

void PendingTransfersDeleter::operator()(PendingTransfers* pending) const {
    delete pending;
}

std::uint32_t StartOnRecord(PendingTransfersPtr& pending, Handle port,
                            const RecordOperation& operation, std::uint32_t& doneAtOnce) {
    doneAtOnce = 0;
    if (!pending) {
        pending.reset(new (std::nothrow) PendingTransfers(reinterpret_cast<HANDLE>(port)));
        if (!pending)
            return kErrorNoMemory;
    }
    return pending->Start(operation, doneAtOnce);
}

void WaitForOutcome(const CSerialOverlapped& record) {
    std::unique_lock lock(outcomeMutex);
    outcomeArrived.wait(lock, [&record] { return record.Internal != STATUS_PENDING; });
}

void StopPending(PendingTransfersPtr& pending) {
    pending.reset();
}

} // namespace serial::detail
