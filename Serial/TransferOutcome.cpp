// The outcome of an operation on a caller's record, in one order on every platform: the count
// and result go into the record, whoever waits on the record wakes, then the record's event is
// signalled. All of it happens under one lock, which every reader of an outcome takes too: once
// GetOverlappedResult has given an outcome, the completion is done with the record and its
// event, and the caller may free both at once. A caller who reads the record itself may see the
// outcome a moment before the event is signalled: the publishing no longer touches the record
// then, and an event's destructor waits for the lock (AwaitPublishing). (One lock for all ports: completions are rare
// next to the transfers they end, and a condition per record would have to outlive it.)
#include "Serial/SerialPlatform.h"

#include <condition_variable>
#include <mutex>

namespace serial::detail {
namespace {

std::mutex outcomeMutex;
std::condition_variable outcomeArrived;

} // namespace

void MarkPending(CSerialOverlapped& record) {
    std::lock_guard lock(outcomeMutex);
    record.InternalHigh = 0;
    record.Internal = CSerial::STATUS_PENDING;
    if (record.hEvent)
        record.hEvent->Reset();
}

void PublishOutcome(CSerialOverlapped& record, std::uint32_t count, std::uint32_t error) {
    std::lock_guard lock(outcomeMutex);
    CSerialEvent* const event = record.hEvent;
    record.InternalHigh = count;
    record.Internal = error;
    outcomeArrived.notify_all();
    if (event)
        event->Set();
}

void AwaitPublishing() {
    std::lock_guard lock(outcomeMutex);
}

std::uintptr_t ReadOutcome(const CSerialOverlapped& record, bool wait, std::uint32_t& count) {
    std::unique_lock lock(outcomeMutex);
    if (wait) {
        outcomeArrived.wait(lock,
                            [&record] { return record.Internal != CSerial::STATUS_PENDING; });
    }
    count = record.InternalHigh;
    return record.Internal;
}

} // namespace serial::detail
