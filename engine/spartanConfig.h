// spartanConfig: the board configuration engine.
//
// Owns the serial link to the board's bridge, the file and read-back buffers and what it has
// learned about the flash chip. Every operation returns a result code, 0 for success (see
// ResultCodes.h); nothing throws across this boundary. The owner hears of progress through the
// five notifications, which do nothing here.
#pragma once

#include "ResultCodes.h"
#include "Serial/Serial.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

class spartanConfig {
public:
    static constexpr std::uint32_t kBufferSize = 2097152; // the largest image: 2 MiB
    static constexpr std::size_t kPacketSize = 70;

    // Allocates both zero-filled buffers; throws std::bad_alloc when that is impossible, so
    // no engine ever exists without them.
    spartanConfig();
    ~spartanConfig();
    spartanConfig(const spartanConfig&) = delete;
    spartanConfig& operator=(const spartanConfig&) = delete;

    // Notifications, in this slot order.
    virtual void ClearLog() {}
    virtual void AddLog(const std::wstring& message) { (void)message; }
    virtual void SetProgress(std::int32_t position) { (void)position; }
    virtual void SetProgressRange(std::int32_t range) { (void)range; }
    virtual void ProcessEvents() {}

    // Board link.
    std::uint32_t OpenPort(std::int32_t portNumber);      // opens "\\.\COM<n>"
    std::uint32_t OpenPortByName(const char* deviceName); // the same set-up on any name
    void ClosePort();
    std::uint32_t SendCommand(const std::uint8_t* packet, std::uint8_t* response,
                              std::uint8_t responseLength);

    // Bridge commands.
    std::uint32_t SPIOpen(std::uint8_t port);
    std::uint32_t SPISetIODirection(std::uint8_t port, std::uint8_t pin, std::uint8_t direction);
    std::uint32_t SPISetIOValue(std::uint8_t port, std::uint8_t pin, std::uint8_t level);
    std::uint32_t SPIWriteByte(std::uint8_t port, std::uint8_t byte);
    std::uint32_t SPIRead(std::uint8_t port, std::uint8_t* destination, std::uint8_t count);
    std::uint32_t SPIWrite(std::uint8_t port, const std::uint8_t* source, std::uint8_t count);
    std::uint32_t FlashDeselect(std::uint8_t port);
    std::uint32_t FlashReselect(std::uint8_t port);
    std::uint32_t FlashWriteBuffer(std::uint8_t port, const std::uint8_t* data, std::int32_t count);

    // File loading.
    std::uint32_t LoadFile(const wchar_t* fileName);

    // Programming.
    std::uint32_t ConfigureBoard(std::uint8_t port);

    // Serial NOR (families 1 and 3).
    std::uint32_t FlashWriteEnable(std::uint8_t port);
    std::uint32_t FlashEraseSector(std::uint8_t port, std::uint32_t address);
    std::uint32_t FlashEraseTwoSectors(std::uint8_t port);
    std::uint32_t FlashEraseRange(std::uint8_t port, std::uint32_t length);
    std::uint32_t FlashProgramPages(std::uint8_t port, const std::uint8_t* data,
                                    std::uint32_t startAddress, std::uint32_t length, int family);

    // DataFlash (family 2).
    std::uint32_t FlashConfigurePageSize(std::uint8_t port);
    std::uint32_t FlashErase(std::uint8_t port);
    std::uint32_t FlashEraseBlock(std::uint8_t port, std::uint32_t address);

    // Read-back and verification.
    std::uint32_t FlashRead(std::uint8_t port, std::uint8_t* destination, std::int32_t length);
    std::uint32_t VerifyConfiguration(std::uint8_t port);

    // Exchanges made since construction (or the last reset), for the front ends' summaries.
    std::uint64_t ExchangeCount() const { return exchangeCount; }
    void ResetExchangeCount() { exchangeCount = 0; }

    // How long a wait for the flash may poll its status before giving up with
    // result::kFlashStayedBusy. Far above any supported chip's datasheet maximum.
    static constexpr std::uint32_t kDefaultFlashBusyTimeoutMs = 10000;
    std::uint32_t flashBusyTimeoutMs = kDefaultFlashBusyTimeoutMs;

    CSerial serial;
    std::uint32_t lastResult = 0;
    std::uint32_t flashId = 0;
    std::int32_t flashFamily = 2;
    std::int32_t eraseBlockCount = 0;
    std::int32_t pageSize = 0;
    std::int32_t eraseBlockSize = 0;
    // Zero-filled 2 MiB buffers whose pages are only mapped as a run touches them.
    struct FreeBuffer {
        void operator()(std::uint8_t* buffer) const;
    };
    using Buffer = std::unique_ptr<std::uint8_t[], FreeBuffer>;
    Buffer fileBuffer;
    Buffer readBuffer;
    std::int32_t fileLength = 0;

private:
    std::uint32_t SendStatusCommand(const std::uint8_t* packet);
    // Opens a flash command frame (FlashReselect) and sends its bytes, one SPIWriteByte each.
    std::uint32_t StartFlashCommand(std::uint8_t port, std::initializer_list<std::uint8_t> bytes);
    std::uint32_t SetPin(std::uint8_t command, std::uint8_t port, std::uint8_t pin,
                         std::uint8_t value);
    std::uint32_t ReadFlashStatus(std::uint8_t port, std::uint8_t opcode, std::uint8_t& status);
    // Polls the status register until (status & readyMask) == readyValue, or until the bound
    // runs out. With a progress position, SetProgress and ProcessEvents precede every poll.
    std::uint32_t WaitForFlash(std::uint8_t port, std::uint8_t opcode, std::uint8_t readyMask,
                               std::uint8_t readyValue, const std::int32_t* progress);
    std::uint32_t WaitWhileNorBusy(std::uint8_t port, const std::int32_t* progress = nullptr);
    std::uint32_t WaitUntilDataFlashReady(std::uint8_t port,
                                          const std::int32_t* progress = nullptr);
    std::uint32_t ReadFlashIdentity(std::uint8_t port, std::uint32_t& identity);
    void ProgramDataFlash(std::uint8_t port);
    std::uint32_t ProgramDataFlashPage(std::uint8_t port, std::int32_t offset);
    std::uint32_t ReleaseFlashBus(std::uint8_t port);
    std::uint32_t ReadFromAddressZero(std::uint8_t port, std::uint8_t* destination,
                                      std::int32_t length, bool reportProgress);

    std::uint64_t exchangeCount = 0;
    std::uint32_t lastResponseLength = 0; // bytes the last exchange's Read received
};
