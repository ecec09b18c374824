// CSerial: one serial communications device, opened by name.
//
// Every operation returns a result code: 0 for success, otherwise an error number. The class's
// own numbers are 1 (an overlapped record or finite timeout asked of a blocking port), 6 (the
// port is closed), 1247 (Open on an open port) and 1460 (an internal wait ran out of time); all
// others are the platform's numbers (errno values, or
// GetLastError's on Windows). The last one is kept in m_dwLastError.
//
// The portable operations live in Serial.cpp; they drive the port through the operations of
// SerialPlatform.h, which the platform's code (SerialPosix.cpp or SerialWin32.cpp) and the
// network device (NetworkPort.cpp) carry out.
//
// On Linux:
// - Open takes "\\.\COM<n>", "COM<n>" or an absolute path (see PortNames.h). The device must be a
//   terminal; it is held exclusively (TIOCEXCL and an advisory lock), so a second Open of it, also
//   by root, fails with EBUSY. Open leaves the line raw, 8N1, at the device's current speed.
// - Parity and data bits are checked after they are set: a device that cannot hold them (a
//   pseudo-terminal is always 8 bits without parity) fails SetLineFormat with EINVAL.
// - FlowHardware is RTS/CTS (termios has no DTR/DSR handshake); FlowNone and FlowSoftware hold
//   DTR and RTS inactive.
// - WaitForEvent completes when input is waiting: EV_RXCHAR, plus EV_BREAK and EV_ERR when the
//   driver counts breaks and line errors. A received event character cannot be seen without
//   consuming it, so EV_RXFLAG is never reported. The bits of every wait that ends gather in
//   m_dwOccurredEvents until TakeEvents takes them, so two waits that end together lose none.
// - An operation left pending on a caller's record is finished by a background thread; Close
//   ends it, completing whatever is still pending with ECANCELED. Should the thread be unable
//   to wait any more, what is pending fails with its error and the next operation starts anew.
//
// rfc2217:// and socket:// names open a serial port on another machine through its server
// (ser2net): see NetworkPort.h. Such a port is never overlapped (Open gives 1).
//
// On Windows (SerialWin32.cpp) every operation is the communications function of its name:
// CreateFileA (exclusive, FILE_FLAG_OVERLAPPED for an overlapped port), SetupComm, the device
// control block, COMMTIMEOUTS, SetCommMask, WaitCommEvent, ReadFile/WriteFile with the class's
// own event, ClearCommError, GetCommModemStatus and the break; error numbers are GetLastError's.
// Operations on a caller's record are real overlapped I/O; a system thread-pool wait copies the
// outcome into the record when the system finishes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// windows.h defines the class's constant names as macros of the same values; they step aside
// while the class is declared, so this header may follow windows.h. Code that includes
// windows.h uses the system's macros.
#ifdef _WIN32
#pragma push_macro("EV_RXCHAR")
#undef EV_RXCHAR
#pragma push_macro("EV_RXFLAG")
#undef EV_RXFLAG
#pragma push_macro("EV_BREAK")
#undef EV_BREAK
#pragma push_macro("EV_ERR")
#undef EV_ERR
#pragma push_macro("MS_CTS_ON")
#undef MS_CTS_ON
#pragma push_macro("MS_DSR_ON")
#undef MS_DSR_ON
#pragma push_macro("MS_RING_ON")
#undef MS_RING_ON
#pragma push_macro("MS_RLSD_ON")
#undef MS_RLSD_ON
#pragma push_macro("CE_RXOVER")
#undef CE_RXOVER
#pragma push_macro("CE_OVERRUN")
#undef CE_OVERRUN
#pragma push_macro("CE_RXPARITY")
#undef CE_RXPARITY
#pragma push_macro("CE_FRAME")
#undef CE_FRAME
#pragma push_macro("CE_BREAK")
#undef CE_BREAK
#pragma push_macro("ERROR_INVALID_FUNCTION")
#undef ERROR_INVALID_FUNCTION
#pragma push_macro("ERROR_INVALID_HANDLE")
#undef ERROR_INVALID_HANDLE
#pragma push_macro("ERROR_ALREADY_INITIALIZED")
#undef ERROR_ALREADY_INITIALIZED
#pragma push_macro("ERROR_TIMEOUT")
#undef ERROR_TIMEOUT
#pragma push_macro("STATUS_PENDING")
#undef STATUS_PENDING
#endif

#ifndef INFINITE
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;
#endif

// A manual-reset event: stays signalled until Reset.
class CSerialEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits at most timeoutMs (INFINITE: without limit); true when signalled.
    bool Wait(std::uint32_t timeoutMs);

#ifdef _WIN32
    // A Win32 event (CreateEventA, manual reset); NativeHandle() is its HANDLE, null when the
    // system could not make one. The destructor waits until an outcome still signalling the
    // event has let go of it.
    CSerialEvent();
    ~CSerialEvent();
    CSerialEvent(const CSerialEvent&) = delete;
    CSerialEvent& operator=(const CSerialEvent&) = delete;
    void* NativeHandle() const {
        return m_hEvent;
    }

private:
    void* m_hEvent;
#else
    // Waits until a Set still under way on another thread, or an outcome still signalling the
    // event, has let go of it.
    ~CSerialEvent();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bSignalled = false;
#endif
};

// The overlapped record: Internal holds 0x103 while an operation started on it is pending and
// the operation's result code once it has finished; InternalHigh the count it moved. hEvent, when
// set, is reset when an operation goes pending and signalled as it finishes, once the outcome is
// in the record; fetch the outcome with GetOverlappedResult, after which the record and its
// event are the caller's again.
struct CSerialOverlapped {
    std::atomic<std::uintptr_t> Internal{0};
    std::atomic<std::uint32_t> InternalHigh{0};
    CSerialEvent* hEvent = nullptr;
};

namespace serial::detail {
class PortDevice;
struct PortDeviceDeleter {
    void operator()(PortDevice* device) const;
};
using PortDevicePtr = std::unique_ptr<PortDevice, PortDeviceDeleter>;
struct LineSettings;

// Line conditions as the driver last counted them.
struct LineCounts {
    std::uint32_t breaks = 0;
    std::uint32_t frameErrors = 0;
    std::uint32_t overruns = 0;
    std::uint32_t parityErrors = 0;
    std::uint32_t queueOverruns = 0;
};
} // namespace serial::detail

class CSerial {
public:
    enum EFlowControl { FlowNone = 0, FlowHardware = 1, FlowSoftware = 2 };
    enum EReadMode { ReadReturnPromptly = 0, ReadWaitForAll = 1 };
    enum EParity { ParityNone = 0, ParityOdd = 1, ParityEven = 2, ParityMark = 3, ParitySpace = 4 };
    enum EStopBits { StopOne = 0, StopOneAndHalf = 1, StopTwo = 2 };

    // Event bits.
    static constexpr std::uint32_t EV_RXCHAR = 0x0001;
    static constexpr std::uint32_t EV_RXFLAG = 0x0002;
    static constexpr std::uint32_t EV_BREAK = 0x0040;
    static constexpr std::uint32_t EV_ERR = 0x0080;
    // Modem-line bits.
    static constexpr std::uint32_t MS_CTS_ON = 0x10;
    static constexpr std::uint32_t MS_DSR_ON = 0x20;
    static constexpr std::uint32_t MS_RING_ON = 0x40;
    static constexpr std::uint32_t MS_RLSD_ON = 0x80;
    // Line-error bits of GetLineErrors.
    static constexpr std::uint32_t CE_RXOVER = 0x0001;
    static constexpr std::uint32_t CE_OVERRUN = 0x0002;
    static constexpr std::uint32_t CE_RXPARITY = 0x0004;
    static constexpr std::uint32_t CE_FRAME = 0x0008;
    static constexpr std::uint32_t CE_BREAK = 0x0010;
    // Numbers the class produces itself.
    static constexpr std::uint32_t ERROR_INVALID_FUNCTION = 1;
    static constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
    static constexpr std::uint32_t ERROR_ALREADY_INITIALIZED = 1247;
    static constexpr std::uint32_t ERROR_TIMEOUT = 1460;
    static constexpr std::uintptr_t STATUS_PENDING = 0x103;

    CSerial();
    virtual ~CSerial();
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    virtual std::uint32_t Open(const char* name, std::uint32_t dwInQueue = 0,
                               std::uint32_t dwOutQueue = 0, bool overlapped = false);
    virtual std::uint32_t Close();
    virtual std::uint32_t SetLineFormat(std::uint32_t baudRate, std::uint8_t dataBits,
                                        std::uint8_t parity, std::uint8_t stopBits);
    virtual std::uint32_t SetEventChar(std::uint8_t eventChar, bool enable = true);
    virtual std::uint32_t SetEventMask(std::uint32_t mask);
    virtual std::uint32_t WaitForEvent(CSerialOverlapped* lpOverlapped = nullptr,
                                       std::uint32_t timeout = INFINITE);
    virtual std::uint32_t SetFlowControl(EFlowControl mode);
    virtual std::uint32_t SetReadMode(EReadMode mode);
    virtual std::uint32_t GetBaudRate();
    virtual int GetDataBits();
    virtual int GetParity();
    virtual int GetStopBits();
    virtual int GetFlowControl();
    virtual std::uint32_t GetEventMask();
    virtual std::uint8_t GetEventChar();
    virtual std::uint32_t Write(const void* data, std::uint32_t count,
                                std::uint32_t* pdwWritten = nullptr,
                                CSerialOverlapped* lpOverlapped = nullptr,
                                std::uint32_t timeout = INFINITE);
    virtual std::uint32_t WriteString(const char* text, std::uint32_t* pdwWritten = nullptr,
                                      CSerialOverlapped* lpOverlapped = nullptr,
                                      std::uint32_t timeout = INFINITE);
    virtual std::uint32_t Read(void* buffer, std::uint32_t count, std::uint32_t* pdwRead = nullptr,
                               CSerialOverlapped* lpOverlapped = nullptr,
                               std::uint32_t timeout = INFINITE);

    bool IsOpen() const { return m_hPort != 0; }
    std::uint32_t Purge();
    // Whether a Write would be handed over now without waiting for the device (its driver's
    // queue, or the connection's send buffer, has room): a sender that keeps several packets
    // in flight writes more only then. False on a closed port.
    bool CanWriteNow();
    std::uint32_t SendBreak();
    std::uint32_t TakeEvents();
    std::uint32_t GetLineErrors();
    bool IsCtsOn();
    bool IsDsrOn();
    bool IsRingOn();
    bool IsRlsdOn();

    // 0 free, 1 absent, 2 busy, -1 any other failure.
    static int ProbePort(const char* name);

    // Outcome of an operation started on a caller's record: its result code, with the count it
    // moved in *pdwCount. When wait is false and the operation is still pending: EINPROGRESS.
    std::uint32_t GetOverlappedResult(CSerialOverlapped* lpOverlapped, std::uint32_t* pdwCount,
                                      bool wait);

    std::uint32_t m_dwLastError;
    // The platform's device handle (on POSIX the descriptor + 1; 1 for a network port, whose
    // socket is its own); 0 closed.
    std::intptr_t m_hPort;
    std::uint32_t m_dwOccurredEvents;
    std::uint32_t m_dwEnabledEvents;
    CSerialEvent* m_hevtOverlapped;

private:
    enum class Direction { In, Out };

    std::uint32_t Transfer(Direction direction, void* data, std::uint32_t count,
                           std::uint32_t& moved, CSerialOverlapped* lpOverlapped,
                           std::uint32_t timeout);
    bool ModemLineOn(std::uint32_t bit);
    bool ReadLineSettings(serial::detail::LineSettings& settings);
    std::uint32_t Fail(std::uint32_t error) { return m_dwLastError = error; }

    // What the device's own settings have no place for.
    EReadMode m_readMode = ReadReturnPromptly;
    std::uint8_t m_eventChar = 0;
    serial::detail::LineCounts m_lineErrorsSeen; // as GetLineErrors last took them
    serial::detail::LineCounts m_lineEventsSeen; // as WaitForEvent last reported them
    // The open port: the system's device, or one on another machine (SerialPlatform.h).
    serial::detail::PortDevicePtr m_device;
};

#ifdef _WIN32
#pragma pop_macro("EV_RXCHAR")
#pragma pop_macro("EV_RXFLAG")
#pragma pop_macro("EV_BREAK")
#pragma pop_macro("EV_ERR")
#pragma pop_macro("MS_CTS_ON")
#pragma pop_macro("MS_DSR_ON")
#pragma pop_macro("MS_RING_ON")
#pragma pop_macro("MS_RLSD_ON")
#pragma pop_macro("CE_RXOVER")
#pragma pop_macro("CE_OVERRUN")
#pragma pop_macro("CE_RXPARITY")
#pragma pop_macro("CE_FRAME")
#pragma pop_macro("CE_BREAK")
#pragma pop_macro("ERROR_INVALID_FUNCTION")
#pragma pop_macro("ERROR_INVALID_HANDLE")
#pragma pop_macro("ERROR_ALREADY_INITIALIZED")
#pragma pop_macro("ERROR_TIMEOUT")
#pragma pop_macro("STATUS_PENDING")
#endif
