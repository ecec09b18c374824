// Operations left pending on a caller's overlapped record, on Windows: real overlapped I/O.
//
// The system finishes the transfer and signals the operation's own event; a thread-pool wait on
// that event then publishes the outcome (PublishOutcome: the record's Internal and InternalHigh,
// the record's waiters woken, then the record's event signalled), which is what
// CSerial::GetOverlappedResult waits for. The record's event is never the system's to signal:
// it is set only once the outcome is in, the same order as on Linux. Each operation keeps its
// own OVERLAPPED and event until the system has finished with them; Close cancels what is still
// pending and waits for the end.
#include "Serial/SystemPort.h"

#include <windows.h>

#include <atomic>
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
        HANDLE systemEvent = nullptr; // the one the system signals, never the record's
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

// The record is the caller's again once the outcome is published: it is not touched after.
void PendingTransfers::Finish(Operation& operation) {
    DWORD count = 0;
    const BOOL succeeded = ::GetOverlappedResult(m_device, &operation.overlapped, &count, FALSE);
    const std::uint32_t error = succeeded ? 0 : static_cast<std::uint32_t>(GetLastError());
    if (operation.occurredEvents && succeeded)
        NoteEvents(operation);
    PublishOutcome(*operation.record, count, error);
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
    operation->systemEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!operation->systemEvent)
        return static_cast<std::uint32_t>(GetLastError());
    operation->overlapped.hEvent = operation->systemEvent;

    CSerialOverlapped& record = *request.record;
    MarkPending(record);
    DWORD count = 0;
    if (StartOnDevice(m_device, request, &operation->overlapped, &count, &operation->events)) {
        // Finished at once: published as a background completion is, so that a second waiter
        // on the record wakes too.
        if (operation->occurredEvents)
            NoteEvents(*operation);
        CloseHandle(operation->systemEvent);
        PublishOutcome(record, count, 0);
        doneAtOnce = count;
        return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        CloseHandle(operation->systemEvent);
        PublishOutcome(record, 0, error);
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
        DWORD unused = 0;
        ::GetOverlappedResult(m_device, &pending->overlapped, &unused, TRUE);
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
    if (operation.systemEvent)
        CloseHandle(operation.systemEvent);
    operation.systemEvent = nullptr;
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

void StopPending(PendingTransfersPtr& pending) {
    pending.reset();
}

} // namespace serial::detail
