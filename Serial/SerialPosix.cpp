// The system's serial device on POSIX (SystemPort): a terminal driven through termios, ioctl and
// poll().
//
// The descriptor stays non-blocking for its whole life; every wait is a poll() with the
// operation's deadline, so nothing blocks longer than its caller allows.
#include "Serial/SerialPosix.h"
#include "Serial/SystemPort.h"

#include "Serial/PortNames.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace serial::detail {

const std::uint32_t kErrorNoMemory = ENOMEM;
const std::uint32_t kErrorInvalidArgument = EINVAL;
const std::uint32_t kErrorIncomplete = EINPROGRESS;

namespace {

struct Speed {
    std::uint32_t rate;
    speed_t code;
};

constexpr std::array kSpeeds{
    Speed{0, B0},
    Speed{50, B50},
    Speed{75, B75},
    Speed{110, B110},
    Speed{134, B134},
    Speed{150, B150},
    Speed{200, B200},
    Speed{300, B300},
    Speed{600, B600},
    Speed{1200, B1200},
    Speed{1800, B1800},
    Speed{2400, B2400},
    Speed{4800, B4800},
    Speed{9600, B9600},
    Speed{19200, B19200},
    Speed{38400, B38400},
    Speed{57600, B57600},
    Speed{115200, B115200},
    Speed{230400, B230400},
    Speed{460800, B460800},
    Speed{500000, B500000},
    Speed{576000, B576000},
    Speed{921600, B921600},
    Speed{1000000, B1000000},
    Speed{1152000, B1152000},
    Speed{1500000, B1500000},
    Speed{2000000, B2000000},
    Speed{2500000, B2500000},
    Speed{3000000, B3000000},
    Speed{3500000, B3500000},
    Speed{4000000, B4000000},
};

bool SpeedOfRate(std::uint32_t rate, speed_t& code) {
    auto found = std::find_if(kSpeeds.begin() + 1, kSpeeds.end(),
                              [rate](const Speed& s) { return s.rate == rate; });
    if (found == kSpeeds.end())
        return false;
    code = found->code;
    return true;
}

std::uint32_t RateOfSpeed(speed_t code) {
    auto found = std::find_if(kSpeeds.begin(), kSpeeds.end(),
                              [code](const Speed& s) { return s.code == code; });
    return found == kSpeeds.end() ? 0 : found->rate;
}

std::uint32_t LastError() {
    return static_cast<std::uint32_t>(errno);
}

std::uint32_t GetAttributes(Handle port, termios& attributes) {
    return tcgetattr(Fd(port), &attributes) == 0 ? 0 : LastError();
}

std::uint32_t SetAttributes(Handle port, const termios& attributes) {
    return tcsetattr(Fd(port), TCSANOW, &attributes) == 0 ? 0 : LastError();
}

// tcsetattr succeeds when any part of a change was carried out; what the device could not hold
// shows only when the settings are read back.
std::uint32_t SetAttributesChecked(Handle port, const termios& wanted, tcflag_t cflagBits,
                                   tcflag_t iflagBits, const termios& previous) {
    if (std::uint32_t error = SetAttributes(port, wanted))
        return error;
    termios held{};
    if (std::uint32_t error = GetAttributes(port, held))
        return error;
    const bool same = (held.c_cflag & cflagBits) == (wanted.c_cflag & cflagBits) &&
                      (held.c_iflag & iflagBits) == (wanted.c_iflag & iflagBits) &&
                      cfgetospeed(&held) == cfgetospeed(&wanted) &&
                      cfgetispeed(&held) == cfgetispeed(&wanted);
    if (same)
        return 0;
    SetAttributes(port, previous);
    return EINVAL;
}

// A device without modem lines (a pseudo-terminal) refuses these ioctls; that is no failure of
// the operation asking for it.
bool HasNoModemLines(int error) {
    return error == ENOTTY || error == EINVAL;
}

std::uint32_t DriveModemLines(Handle port, bool active) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(Fd(port), active ? TIOCMBIS : TIOCMBIC, &lines) == 0 || HasNoModemLines(errno))
        return 0;
    return LastError();
}

std::uint32_t ReadCounts(int fd, LineCounts& counts) {
    serial_icounter_struct icount{};
    if (ioctl(fd, TIOCGICOUNT, &icount) != 0)
        return LastError();
    counts.breaks = static_cast<std::uint32_t>(icount.brk);
    counts.frameErrors = static_cast<std::uint32_t>(icount.frame);
    counts.overruns = static_cast<std::uint32_t>(icount.overrun);
    counts.parityErrors = static_cast<std::uint32_t>(icount.parity);
    counts.queueOverruns = static_cast<std::uint32_t>(icount.buf_overrun);
    return 0;
}

} // namespace

// ---- Shared with the background completion ---------------------------------------------

Progress MoveAvailable(int fd, bool reading, std::uint8_t* data, std::uint32_t count,
                       std::uint32_t& done, std::uint32_t& error) {
    while (done < count) {
        const std::size_t left = count - done;
        const ssize_t moved = reading ? read(fd, data + done, left) : write(fd, data + done, left);
        if (moved > 0) {
            done += static_cast<std::uint32_t>(moved);
            // A short transfer means the driver had no more (or no more room) just now.
            if (static_cast<std::size_t>(moved) < left)
                return Progress::WouldBlock;
            continue;
        }
        if (moved == 0)
            return reading ? Progress::EndOfInput : Progress::WouldBlock;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Progress::WouldBlock;
        error = LastError();
        return Progress::Failed;
    }
    return Progress::Complete;
}

namespace {
// A port's event baseline is shared by the caller's waits and the background thread's; each
// look at the counts and the update of the baseline go together.
std::mutex lineEventsLock;
} // namespace

std::uint32_t CountedEvents(int fd, LineCounts& seen) {
    std::lock_guard lock(lineEventsLock);
    LineCounts now;
    if (ReadCounts(fd, now) != 0)
        return 0;
    std::uint32_t events = 0;
    if (now.breaks != seen.breaks)
        events |= CSerial::EV_BREAK;
    if (now.frameErrors != seen.frameErrors || now.overruns != seen.overruns ||
        now.parityErrors != seen.parityErrors || now.queueOverruns != seen.queueOverruns)
        events |= CSerial::EV_ERR;
    seen = now;
    return events;
}

timespec Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec After(const timespec& start, std::uint64_t ms) {
    timespec at = start;
    at.tv_sec += static_cast<time_t>(ms / 1000);
    at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

bool Reached(const timespec& now, const timespec& deadline) {
    return now.tv_sec > deadline.tv_sec ||
           (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

timespec Between(const timespec& from, const timespec& to) {
    timespec left{to.tv_sec - from.tv_sec, to.tv_nsec - from.tv_nsec};
    if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000L;
    }
    return left;
}

// ---- Opening and closing ---------------------------------------------------------------

std::uint32_t OpenDevice(const char* name, bool /*overlapped*/, Handle& port) {
    const std::string path = ResolveDeviceName(name);
    // Non-blocking, so that a modem line without carrier cannot hold the open.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return LastError();
    termios attributes{};
    std::uint32_t error = 0;
    if (tcgetattr(fd, &attributes) != 0) {
        error = LastError(); // not a terminal
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // TIOCEXCL does not stop root; the lock does. Whoever holds it holds the port.
        error = errno == EWOULDBLOCK ? EBUSY : LastError();
    }
    if (error) {
        close(fd);
        return error;
    }
    ioctl(fd, TIOCEXCL);
    port = fd + 1;
    return 0;
}

void CloseDevice(Handle port) {
    // Exclusive use belongs to the device, not to this descriptor: give it up explicitly, or
    // the next open would find the device busy while someone else still holds it open.
    ioctl(Fd(port), TIOCNXCL);
    close(Fd(port));
}

int ProbeResult(std::uint32_t openError) {
    switch (openError) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return 1;
    case EBUSY:
        return 2;
    default:
        return -1;
    }
}

std::uint32_t SystemPort::ApplyDefaultConfig(const char* /*name*/) {
    termios attributes{};
    if (std::uint32_t error = GetAttributes(m_port, attributes))
        return error;
    cfmakeraw(&attributes);
    attributes.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    attributes.c_cflag |= CS8 | CLOCAL | CREAD;
    attributes.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // One byte satisfies the driver, so an empty queue reads as EAGAIN and not as end of input.
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 0;
    return SetAttributes(m_port, attributes);
}

std::uint32_t SystemPort::SetQueueSizes(std::uint32_t, std::uint32_t) {
    return 0; // the driver sizes its own queues
}

// ---- Settings --------------------------------------------------------------------------

std::uint32_t SystemPort::GetLineSettings(LineSettings& settings) {
    termios attributes{};
    if (std::uint32_t error = GetAttributes(m_port, attributes))
        return error;
    const tcflag_t c = attributes.c_cflag;
    settings.baudRate = RateOfSpeed(cfgetospeed(&attributes));
    switch (c & CSIZE) {
    case CS5:
        settings.dataBits = 5;
        break;
    case CS6:
        settings.dataBits = 6;
        break;
    case CS7:
        settings.dataBits = 7;
        break;
    default:
        settings.dataBits = 8;
        break;
    }
    if (!(attributes.c_iflag & INPCK) || !(c & PARENB))
        settings.parity = CSerial::ParityNone;
    else if (c & CMSPAR)
        settings.parity = (c & PARODD) ? CSerial::ParityMark : CSerial::ParitySpace;
    else
        settings.parity = (c & PARODD) ? CSerial::ParityOdd : CSerial::ParityEven;
    // Two stop bits with five data bits are one and a half on the wire.
    if (!(c & CSTOPB))
        settings.stopBits = CSerial::StopOne;
    else
        settings.stopBits = (c & CSIZE) == CS5 ? CSerial::StopOneAndHalf : CSerial::StopTwo;
    settings.hardwareHandshake = (c & CRTSCTS) != 0;
    settings.softwareHandshake = (attributes.c_iflag & IXON) && (attributes.c_iflag & IXOFF);
    return 0;
}

std::uint32_t SystemPort::SetLineFormat(std::uint32_t baudRate, std::uint8_t dataBits,
                                        std::uint8_t parity, std::uint8_t stopBits) {
    speed_t speed{};
    if (!SpeedOfRate(baudRate, speed))
        return EINVAL;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    if (dataBits < 5 || dataBits > 8 || parity > CSerial::ParitySpace)
        return EINVAL;
    // One and a half stop bits go with five data bits only, two stop bits never do.
    const bool fiveBits = dataBits == 5;
    if ((stopBits == CSerial::StopOneAndHalf && !fiveBits) ||
        (stopBits == CSerial::StopTwo && fiveBits) || stopBits > CSerial::StopTwo)
        return EINVAL;

    termios previous{};
    if (std::uint32_t error = GetAttributes(m_port, previous))
        return error;
    termios wanted = previous;
    tcflag_t& c = wanted.c_cflag;
    c &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    c |= kSizes[dataBits - 5];
    if (parity != CSerial::ParityNone)
        c |= PARENB;
    if (parity == CSerial::ParityOdd || parity == CSerial::ParityMark)
        c |= PARODD;
    if (parity == CSerial::ParityMark || parity == CSerial::ParitySpace)
        c |= CMSPAR;
    if (stopBits != CSerial::StopOne)
        c |= CSTOPB;
    // Parity is checked exactly when there is parity.
    if (parity != CSerial::ParityNone)
        wanted.c_iflag |= INPCK;
    else
        wanted.c_iflag &= ~INPCK;
    cfsetispeed(&wanted, speed);
    cfsetospeed(&wanted, speed);
    return SetAttributesChecked(m_port, wanted, CSIZE | PARENB | PARODD | CMSPAR | CSTOPB, INPCK,
                                previous);
}

std::uint32_t SystemPort::SetFlowControl(CSerial::EFlowControl mode) {
    termios previous{};
    if (std::uint32_t error = GetAttributes(m_port, previous))
        return error;
    termios wanted = previous;
    wanted.c_cflag &= ~CRTSCTS;
    wanted.c_iflag &= ~(IXON | IXOFF);
    if (mode == CSerial::FlowHardware)
        wanted.c_cflag |= CRTSCTS;
    if (mode == CSerial::FlowSoftware)
        wanted.c_iflag |= IXON | IXOFF;
    if (std::uint32_t error = SetAttributesChecked(m_port, wanted, CRTSCTS, IXON | IXOFF, previous))
        return error;
    // Without hardware handshaking DTR and RTS are held inactive; with it the driver governs RTS.
    return DriveModemLines(m_port, mode == CSerial::FlowHardware);
}

std::uint32_t SystemPort::SetReadMode(CSerial::EReadMode) {
    // The read deadline lives in CSerial; the device only has to be there.
    termios attributes{};
    return GetAttributes(m_port, attributes);
}

std::uint32_t SystemPort::SetEventMask(std::uint32_t) {
    return 0; // events are gathered when WaitForEvent looks; nothing to tell the driver
}

std::uint32_t SystemPort::SetEventChar(std::uint8_t) {
    termios attributes{};
    return GetAttributes(m_port, attributes);
}

std::uint32_t SystemPort::Purge() {
    return tcflush(Fd(m_port), TCIOFLUSH) == 0 ? 0 : LastError();
}

bool SystemPort::WritableNow() {
    // A terminal reports POLLOUT only while its output queue is short and has room.
    pollfd device{Fd(m_port), POLLOUT, 0};
    return poll(&device, 1, 0) != 0 && (device.revents & POLLOUT) != 0;
}

std::uint32_t SystemPort::SetBreak(bool on) {
    return ioctl(Fd(m_port), on ? TIOCSBRK : TIOCCBRK) == 0 ? 0 : LastError();
}

std::uint32_t SystemPort::GetModemStatus(std::uint32_t& msBits) {
    int lines = 0;
    if (ioctl(Fd(m_port), TIOCMGET, &lines) != 0)
        return LastError();
    msBits = ((lines & TIOCM_CTS) ? CSerial::MS_CTS_ON : 0) |
             ((lines & TIOCM_DSR) ? CSerial::MS_DSR_ON : 0) |
             ((lines & TIOCM_RNG) ? CSerial::MS_RING_ON : 0) |
             ((lines & TIOCM_CAR) ? CSerial::MS_RLSD_ON : 0);
    return 0;
}

std::uint32_t SystemPort::TakeLineErrors(LineCounts& seen, std::uint32_t& ceBits) {
    LineCounts now;
    if (std::uint32_t error = ReadCounts(Fd(m_port), now))
        return error;
    ceBits = (now.queueOverruns != seen.queueOverruns ? CSerial::CE_RXOVER : 0) |
             (now.overruns != seen.overruns ? CSerial::CE_OVERRUN : 0) |
             (now.parityErrors != seen.parityErrors ? CSerial::CE_RXPARITY : 0) |
             (now.frameErrors != seen.frameErrors ? CSerial::CE_FRAME : 0) |
             (now.breaks != seen.breaks ? CSerial::CE_BREAK : 0);
    seen = now;
    return 0;
}

// ---- Transfers on the calling thread ---------------------------------------------------

// The board link's exchanges all pass here: a write is tried at once, and the clock read and
// the device polled only when it is not ready. A read waits for input first: the board link
// reads an answer right after sending its packet, before the answer can be there, so a read
// tried at once would only fail and cost a system call every exchange.
std::uint32_t SystemPort::Transfer(bool reading, std::uint8_t* data, std::uint32_t count,
                                   std::uint32_t& done, std::uint64_t endAfterMs,
                                   std::uint64_t timeoutMs, CSerialEvent* /*overlappedEvent*/) {
    const int fd = Fd(m_port);
    const std::uint64_t limitMs = std::min(endAfterMs, timeoutMs);
    const std::uint32_t outcomeAtLimit = endAfterMs <= timeoutMs ? 0 : CSerial::ERROR_TIMEOUT;
    timespec deadline{};
    bool deadlineSet = false;
    bool hungUp = false;
    bool waitFirst = reading && count > 0;
    done = 0;
    for (;;) {
        std::uint32_t error = 0;
        switch (waitFirst ? Progress::WouldBlock
                          : MoveAvailable(fd, reading, data, count, done, error)) {
        case Progress::Complete:
            return 0;
        case Progress::Failed:
            return error;
        case Progress::EndOfInput:
            if (hungUp)
                return EIO;
            break;
        case Progress::WouldBlock:
            break;
        }
        waitFirst = false;

        timespec wait{};
        const timespec* waitFor = nullptr;
        if (limitMs != kNoLimit) {
            const timespec now = Now();
            if (!deadlineSet) {
                deadline = After(now, limitMs);
                deadlineSet = true;
            }
            if (Reached(now, deadline))
                return outcomeAtLimit;
            wait = Between(now, deadline);
            waitFor = &wait;
        }
        pollfd device{fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
        const int ready = ppoll(&device, 1, waitFor, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        if (ready == 0)
            return outcomeAtLimit;
        if (device.revents & POLLNVAL)
            return EBADF;
        hungUp = (device.revents & (POLLHUP | POLLERR)) != 0;
        if (hungUp && !(device.revents & device.events))
            return EIO;
    }
}

std::uint32_t SystemPort::WaitForInput(std::uint64_t timeoutMs, LineCounts& seen,
                                       std::uint32_t& events, CSerialEvent* /*overlappedEvent*/) {
    const int fd = Fd(m_port);
    timespec deadline{};
    if (timeoutMs != kNoLimit)
        deadline = After(Now(), timeoutMs);
    for (;;) {
        timespec wait{};
        const timespec* waitFor = nullptr;
        if (timeoutMs != kNoLimit) {
            const timespec now = Now();
            if (Reached(now, deadline))
                return CSerial::ERROR_TIMEOUT;
            wait = Between(now, deadline);
            waitFor = &wait;
        }
        pollfd device{fd, POLLIN, 0};
        const int ready = ppoll(&device, 1, waitFor, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        if (ready == 0)
            return CSerial::ERROR_TIMEOUT;
        if (device.revents & POLLNVAL)
            return EBADF;
        if (device.revents & POLLIN) {
            events = CSerial::EV_RXCHAR | CountedEvents(fd, seen);
            return 0;
        }
        return EIO; // hung up, nothing left to read
    }
}

} // namespace serial::detail
