// CSerial: one serial communications device, opened by name.
//
// Every operation returns a result code: 0 for success, otherwise an error number. The class's
// own numbers are 1 (an overlapped record or finite timeout asked of a blocking port), 6 (the
// port is closed), 1247 (Open on an open port) and 1460 (an internal wait ran out of time); all
// others are the platform's errno values. The last one is kept in m_dwLastError.
//
// The portable operations live in Serial.cpp; the platform's code in SerialPosix.cpp (a Windows
// file can stand beside it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bSignalled = false;
};

// The overlapped record: Internal holds 0x103 while an operation started on it is pending,
// InternalHigh the count moved once it has finished, Offset the operation's own error number.
struct CSerialOverlapped {
    std::atomic<std::uintptr_t> Internal{0};
    std::atomic<std::uint32_t> InternalHigh{0};
    std::atomic<std::uint32_t> Offset{0};
    CSerialEvent* hEvent = nullptr;
};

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
    std::uint32_t SendBreak();
    std::uint32_t TakeEvents();
    std::uint32_t GetLineErrors();
    bool IsCtsOn();
    bool IsDsrOn();
    bool IsRingOn();
    bool IsRlsdOn();

    // 0 free, 1 absent, 2 busy, -1 any other failure.
    static int ProbePort(const char* name);

    // Outcome of an operation started on a caller's record: waits for it when wait is true.
    std::uint32_t GetOverlappedResult(CSerialOverlapped* lpOverlapped, std::uint32_t* pdwCount,
                                      bool wait);

    std::uint32_t m_dwLastError;
    int m_hPort;  // the open device's file descriptor + 1; 0 while closed
    std::uint32_t m_dwOccurredEvents;
    std::uint32_t m_dwEnabledEvents;
    CSerialEvent* m_hevtOverlapped;
};
