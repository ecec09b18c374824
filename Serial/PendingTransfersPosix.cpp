// Operations left pending on a caller's overlapped record, finished by one background thread.
//
// The thread polls the device for what the pending operations need and a wake-up descriptor
// for new operations and for the end. It touches the device, the callers' records and buffers
// and the CSerial fields named in the operations; Close stops and joins it before any of those
// can go away. The event fields it shares with the caller's own waits are written atomically
// (m_dwOccurredEvents) or under the line-event lock (CountedEvents); outcomes go into the
// records through PublishOutcome, in the order every platform keeps.
//
// If the thread cannot wait any more (ppoll fails), it finishes everything pending with that
// error and ends; the next operation that goes pending starts a new one.
#include "Serial/SerialPosix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace serial::detail {

class PendingTransfers {
public:
    explicit PendingTransfers(int fd) : m_fd(fd) {}
    ~PendingTransfers();
    PendingTransfers(const PendingTransfers&) = delete;
    PendingTransfers& operator=(const PendingTransfers&) = delete;

    std::uint32_t Start();
    // True once the thread has given up after a failed wait; Stop then only joins it.
    bool Ended();
    void Add(const RecordOperation& operation, std::uint32_t done);
    void Stop();

private:
    struct Pending {
        RecordOperation operation;
        std::uint32_t done = 0;
        bool hasDeadline = false;
        timespec deadline{};
    };

    void Run();
    void Wake();
    // Finishes everything pending with the error of a failed wait; the thread ends after it.
    void GiveUp(std::uint32_t error);
    // One look at an operation after a wake-up; true when it has finished.
    bool Advance(Pending& pending, short revents, const timespec& now);

    const int m_fd;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Pending> m_pending;
    bool m_stopping = false;
    std::uint32_t m_endError = 0; // non-zero once the thread has given up
};

namespace {

void Finish(const RecordOperation& operation, std::uint32_t done, std::uint32_t error) {
    PublishOutcome(*operation.record, done, error);
}

// A wait on a caller's record saw input: EV_RXCHAR and what the driver counted since the last
// report. The bits join those not yet taken, so two waits that end together lose none.
void NoteInputEvents(int fd, const RecordOperation& operation) {
    const std::uint32_t events = CSerial::EV_RXCHAR | CountedEvents(fd, *operation.eventsSeen);
    std::atomic_ref(*operation.occurredEvents).fetch_or(events);
}

bool InputWaiting(int fd, bool& hungUp) {
    pollfd device{fd, POLLIN, 0};
    hungUp = false;
    if (poll(&device, 1, 0) <= 0)
        return false;
    hungUp = !(device.revents & POLLIN) && (device.revents & (POLLHUP | POLLERR | POLLNVAL));
    return (device.revents & POLLIN) != 0;
}

} // namespace

PendingTransfers::~PendingTransfers() {
    Stop();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

std::uint32_t PendingTransfers::Start() {
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        return static_cast<std::uint32_t>(errno);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& failure) {
        return static_cast<std::uint32_t>(failure.code().value());
    }
    return 0;
}

bool PendingTransfers::Ended() {
    std::lock_guard lock(m_mutex);
    return m_endError != 0;
}

void PendingTransfers::Add(const RecordOperation& operation, std::uint32_t done) {
    Pending pending{operation, done, false, {}};
    if (operation.endAfterMs != kNoLimit) {
        pending.hasDeadline = true;
        pending.deadline = After(Now(), operation.endAfterMs);
    }
    {
        std::lock_guard lock(m_mutex);
        // The thread gave up after the caller last looked: this one fails as the others did.
        if (m_endError) {
            Finish(operation, done, m_endError);
            return;
        }
        m_pending.push_back(pending);
    }
    Wake();
}

void PendingTransfers::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    Wake();
    if (m_thread.joinable())
        m_thread.join();
    for (const Pending& pending : m_pending)
        Finish(pending.operation, pending.done, ECANCELED);
    m_pending.clear();
}

void PendingTransfers::Wake() {
    if (m_wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    const ssize_t written = write(m_wakeFd, &one, sizeof one);
    (void)written; // a full counter wakes the thread just as well
}

void PendingTransfers::GiveUp(std::uint32_t error) {
    std::lock_guard lock(m_mutex);
    m_endError = error;
    for (const Pending& pending : m_pending)
        Finish(pending.operation, pending.done, error);
    m_pending.clear();
}

void PendingTransfers::Run() {
    for (;;) {
        short events = 0;
        bool anyDeadline = false;
        timespec nearest{};
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            for (const Pending& pending : m_pending) {
                const bool writing = pending.operation.kind == RecordOperation::Kind::Write;
                events |= writing ? POLLOUT : POLLIN;
                if (pending.hasDeadline && (!anyDeadline || Reached(nearest, pending.deadline))) {
                    nearest = pending.deadline;
                    anyDeadline = true;
                }
            }
        }

        // With nothing pending the device is left out, or a hang-up would wake us for ever.
        pollfd watched[2] = {{m_wakeFd, POLLIN, 0}, {events ? m_fd : -1, events, 0}};
        timespec wait{};
        if (anyDeadline) {
            const timespec now = Now();
            wait = Reached(now, nearest) ? timespec{} : Between(now, nearest);
        }
        const int ready = ppoll(watched, 2, anyDeadline ? &wait : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            // Waiting again would fail again, or spin: nothing pending may hang on it.
            GiveUp(static_cast<std::uint32_t>(errno));
            return;
        }
        if (watched[0].revents & POLLIN) {
            std::uint64_t count = 0;
            const ssize_t drained = read(m_wakeFd, &count, sizeof count);
            (void)drained;
        }

        std::lock_guard lock(m_mutex);
        const timespec now = Now();
        const short revents = ready > 0 ? watched[1].revents : 0;
        std::erase_if(m_pending, [&](Pending& pending) { return Advance(pending, revents, now); });
    }
}

bool PendingTransfers::Advance(Pending& pending, short revents, const timespec& now) {
    const RecordOperation& operation = pending.operation;
    const bool hungUp = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;

    if (operation.kind == RecordOperation::Kind::WaitForEvent) {
        if (revents & POLLIN) {
            NoteInputEvents(m_fd, operation);
            Finish(operation, 0, 0);
            return true;
        }
        if (hungUp) {
            Finish(operation, 0, EIO);
            return true;
        }
        return false;
    }

    const bool reading = operation.kind == RecordOperation::Kind::Read;
    std::uint32_t error = 0;
    switch (MoveAvailable(m_fd, reading, operation.data, operation.count, pending.done, error)) {
    case Progress::Complete:
        Finish(operation, pending.done, 0);
        return true;
    case Progress::Failed:
        Finish(operation, pending.done, error);
        return true;
    case Progress::EndOfInput:
    case Progress::WouldBlock:
        if (hungUp) {
            Finish(operation, pending.done, EIO);
            return true;
        }
        break;
    }
    if (pending.hasDeadline && Reached(now, pending.deadline)) {
        Finish(operation, pending.done, 0); // the read mode's time is up: what has arrived
        return true;
    }
    return false;
}

namespace {

// The background thread, started on first use and again after it gave up.
std::uint32_t EnsureRunning(PendingTransfersPtr& pending, int fd) {
    if (pending && pending->Ended())
        StopPending(pending);
    if (pending)
        return 0;
    pending.reset(new (std::nothrow) PendingTransfers(fd));
    if (!pending)
        return ENOMEM;
    if (std::uint32_t error = pending->Start()) {
        pending.reset();
        return error;
    }
    return 0;
}

} // namespace

std::uint32_t StartOnRecord(PendingTransfersPtr& pending, Handle port,
                            const RecordOperation& operation, std::uint32_t& doneAtOnce) {
    const int fd = Fd(port);
    CSerialOverlapped& record = *operation.record;
    std::uint32_t done = 0;
    bool finished = false;

    if (operation.kind == RecordOperation::Kind::WaitForEvent) {
        bool hungUp = false;
        if (InputWaiting(fd, hungUp)) {
            NoteInputEvents(fd, operation);
            finished = true;
        } else if (hungUp) {
            return EIO;
        }
    } else {
        const bool reading = operation.kind == RecordOperation::Kind::Read;
        std::uint32_t error = 0;
        const Progress progress =
            MoveAvailable(fd, reading, operation.data, operation.count, done, error);
        if (progress == Progress::Failed)
            return error;
        finished = progress == Progress::Complete;
    }

    doneAtOnce = 0;
    if (finished) {
        doneAtOnce = done;
        Finish(operation, done, 0);
        return 0;
    }

    if (std::uint32_t error = EnsureRunning(pending, fd))
        return error;
    MarkPending(record);
    pending->Add(operation, done);
    return 0;
}

void PendingTransfersDeleter::operator()(PendingTransfers* pending) const {
    delete pending;
}

void StopPending(PendingTransfersPtr& pending) {
    if (pending)
        pending->Stop();
    pending.reset();
}

} // namespace serial::detail
