// spartanConfig: the board configuration engine.
//
// Owns the serial link to the board's bridge, the file and read-back buffers and what it has
// learned about the flash chip. Its public surface is the operations the Parts name, the stop
// request and a few read-only facts; the sessions (ConfigurationRun.h, BoardSessions.h) run on
// it through their one frame (SessionFrame.h), which alone calls the operations around a
// session and keeps what they find in the session's outcome. Every operation returns a result
// code, 0 for success (see ResultCodes.h); nothing throws across this boundary. The owner hears
// of progress through the five notifications and of stage changes through StageChanged, which
// do nothing here.
#pragma once

#include "BridgeLink.h"
#include "FlashIdentity.h"
#include "FlashMethod.h"
#include "ResultCodes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct FlashStatusRegister;

// What the engine is doing, for front ends that label their progress. A failed operation leaves
// the stage where it failed; a finished one returns to Idle.
enum class FlashStage {
    Idle,
    Identifying,  // reading the JEDEC identity in ConfigureBoard
    Erasing,
    Programming,
    Reading,      // FlashRead
    Verifying,    // VerifyConfiguration's read-back and comparison
};

// What a stage's progress range and positions count.
enum class ProgressUnit {
    Bytes,
    Addresses, // byte addresses: the range is the last one, so the bytes are one more

    Blocks,  // DataFlash erase blocks
    Sectors, // serial NOR erase sectors
};

// IdentifyFlash's answer: the identity and its table row, or why the read failed.
struct FlashIdentification {
    std::uint32_t readResult = 0;      // reselect, opcode or read; 0 when the bytes came
    ResultCause readFailure;           // where readResult came from, when it is not 0
    std::uint32_t deselectResult = 0;  // the closing deselect (ConfigureBoard ignores it)
    std::uint32_t identity = 0;        // 0 when the read failed
    const FlashIdentity* chip = nullptr;  // nullptr: read failed, or a chip outside the table

    bool Read() const { return readResult == 0; }
};

// The status register of an identified chip.
struct FlashStatus {
    std::uint32_t result = 0;
    std::uint8_t value = 0;
    bool ready = false;                    // not busy with an erase or a program
    std::optional<bool> powerOfTwoPages;   // DataFlash: the page mode the chip is in
};

// The exchanges that set the FPGA restart line: a direction, then a level.
struct RestartLineResult {
    std::uint32_t result = 0;
    bool directionFailed = false;  // the first exchange failed; otherwise the level's
};

// The first address where the flash read back differs from the file.
struct FlashMismatch {
    std::uint32_t address = 0;
    std::uint8_t fileByte = 0;
    std::uint8_t flashByte = 0;
};

// What the --fast programming found: of the units the image covers (serial NOR sectors,
// DataFlash pages), how many held something else and were written.
struct FlashUpdate {
    std::uint32_t changedUnits = 0;
    std::uint32_t coveredUnits = 0;
    bool sectors = true; // serial NOR sectors; DataFlash pages otherwise
};

// The part guard's finding: the flash holds a configuration for one part, the image is one for
// another (each by its IDCODE), so the board's FPGA would not configure from the image.
struct PartChange {
    std::string flashPart; // "XC3S400"
    std::string imagePart; // "XC3S200"
};

// Takes what the flash held before anything is written, from address 0 to the end of the last
// unit the images cover; a non-zero result (an errno) ends the programming before any erase or
// program.
using BackupSink = std::function<std::uint32_t(std::span<const std::uint8_t> before)>;

// Bytes to have at an address of the flash. The address may lie past any chip: the session
// refuses such an image after the identification, before anything is erased.
struct FlashRegion {
    std::uint64_t address = 0;
    std::span<const std::uint8_t> bytes;

    std::uint64_t End() const { return address + bytes.size(); }
};

// A range of flash addresses.
struct FlashRange {
    std::uint32_t address = 0;
    std::uint32_t size = 0;

    std::uint32_t End() const { return address + size; }
};

class spartanConfig {
public:
    static constexpr std::uint32_t kBufferSize = 2097152; // the largest image: 2 MiB

    // Allocates both zero-filled buffers; throws std::bad_alloc when that is impossible, so
    // no engine ever exists without them.
    spartanConfig();
    // Front ends are held as engines and deleted as such.
    virtual ~spartanConfig();
    spartanConfig(const spartanConfig&) = delete;
    spartanConfig& operator=(const spartanConfig&) = delete;

    // Notifications, in this slot order.
    virtual void ClearLog() {}
    virtual void AddLog(const std::wstring& message) { (void)message; }
    virtual void SetProgress(std::int32_t position) { (void)position; }
    virtual void SetProgressRange(std::int32_t range) { (void)range; }
    virtual void ProcessEvents() {}
    // Not one of the five: a front end that labels progress hears of each stage change here,
    // before the stage's first SetProgressRange.
    virtual void StageChanged(FlashStage stage) { (void)stage; }

    // Board link.
    std::uint32_t OpenPort(std::int32_t portNumber);      // opens "\\.\COM<n>"
    std::uint32_t OpenPortByName(const char* deviceName); // the same set-up on any name
    void ClosePort();
    std::uint32_t SendCommand(const std::uint8_t* packet, std::uint8_t* response,
                              std::uint8_t responseLength) {
        return link.SendCommand(packet, response, responseLength);
    }
    // Stopping from outside (a signal-handling thread, another thread): from the request on,
    // every exchange fails with result::kStopRequested before anything is sent, so the session
    // ends at its next exchange and hands the board back (SessionFrame.h), which clears the
    // request. Lock-free, safe from any thread.
    void RequestStop() { link.RequestStop(); }

    // Bridge commands.
    std::uint32_t SPIOpen(std::uint8_t port);
    std::uint32_t SPISetIODirection(std::uint8_t port, std::uint8_t pin, std::uint8_t direction);
    std::uint32_t SPISetIOValue(std::uint8_t port, std::uint8_t pin, std::uint8_t level);
    std::uint32_t SPIWriteByte(std::uint8_t port, std::uint8_t byte);
    std::uint32_t SPIRead(std::uint8_t port, std::uint8_t* destination, std::uint8_t count);
    std::uint32_t SPIWrite(std::uint8_t port, const std::uint8_t* source, std::uint8_t count);
    std::uint32_t FlashDeselect(std::uint8_t port);
    std::uint32_t FlashReselect(std::uint8_t port);

    // File loading.
    std::uint32_t LoadFile(const wchar_t* fileName);

    // Programming: the window's traffic. An image larger than the chip is programmed as the
    // chip takes it (wrapping round); the sessions can refuse it instead.
    std::uint32_t ConfigureBoard(std::uint8_t port);

    // Serial NOR (families 1 and 3).
    std::uint32_t FlashWriteEnable(std::uint8_t port);
    std::uint32_t FlashEraseSector(std::uint8_t port, std::uint32_t address);
    std::uint32_t FlashEraseTwoSectors(std::uint8_t port);
    std::uint32_t FlashEraseRange(std::uint8_t port, std::uint32_t length);
    std::uint32_t FlashProgramPages(std::uint8_t port, const std::uint8_t* data,
                                    std::uint32_t startAddress, std::uint32_t length, int family);

    // DataFlash (family 2).
    std::uint32_t FlashWriteBuffer(std::uint8_t port, const std::uint8_t* data, std::int32_t count);
    std::uint32_t FlashConfigurePageSize(std::uint8_t port);
    std::uint32_t FlashErase(std::uint8_t port);
    std::uint32_t FlashEraseBlock(std::uint8_t port, std::uint32_t address);

    // Read-back and verification.
    std::uint32_t FlashRead(std::uint8_t port, std::uint8_t* destination, std::int32_t length);
    std::uint32_t VerifyConfiguration(std::uint8_t port);

    // Read-only facts, for front ends (instead of reading the log); a session's own facts are
    // in its outcome (ConfigurationRun.h).
    FlashStage Stage() const { return stage; }
    // What the progress of the stage under way counts.
    ProgressUnit StageUnit() const { return stageUnit; }
    bool PortIsOpen() const { return link.IsOpen(); }
    bool StopRequested() const { return link.StopRequested(); }
    // The first length bytes of the read-back buffer (at most kBufferSize): what the last read
    // or verification read. The buffer holds each byte at its flash address.
    std::span<const std::uint8_t> ReadBack(std::uint64_t length) const {
        return {readBuffer.get(), length < kBufferSize ? length : kBufferSize};
    }
    // The read-back buffer's bytes of a range of flash addresses (cut where the buffer ends).
    std::span<const std::uint8_t> ReadBack(std::uint32_t address, std::uint64_t length) const {
        return ReadBack(std::uint64_t{address} + length)
            .subspan(address < kBufferSize ? address : kBufferSize);
    }
    // Exchanges made since construction, for the front ends' summaries.
    std::uint64_t ExchangeCount() const { return link.ExchangeCount(); }
    // Result of the last serial step or exchange, before the response checks.
    std::uint32_t LastResult() const { return link.LastResult(); }
    // Where the latest failing code came from.
    ResultCause LastFailure() const { return link.LastFailure(); }
    // The cause of a result in hand: the latest failure when it gave this code, otherwise (a
    // failure that was not the engine's or the serial port's) the system's.
    ResultCause CauseOf(std::uint32_t code) const {
        const ResultCause last = LastFailure();
        return last.code == code ? last : ResultCause{ResultSource::System, code};
    }
    // The link itself, for tests that watch the port under it.
    const BridgeLink& Link() const { return link; }

    // How long a wait for the flash may poll its status before giving up with
    // result::kFlashStayedBusy. Far above any supported chip's datasheet maximum.
    static constexpr std::uint32_t kDefaultFlashBusyTimeoutMs = 10000;
    void SetFlashBusyTimeout(std::uint32_t milliseconds) { flashBusyTimeoutMs = milliseconds; }

    // Zero-filled 2 MiB buffers whose pages are only mapped as a run touches them.
    struct FreeBuffer {
        void operator()(std::uint8_t* buffer) const;
    };
    using Buffer = std::unique_ptr<std::uint8_t[], FreeBuffer>;

protected:
    // The engine's state, as the operations leave it; the window is the engine and may look.
    std::uint32_t flashId = 0;
    std::int32_t flashFamily = 2;
    std::int32_t eraseBlockCount = 0;
    std::int32_t pageSize = 0;
    std::int32_t eraseBlockSize = 0;
    Buffer fileBuffer;
    Buffer readBuffer;
    std::int32_t fileLength = 0;

private:
    // The sessions' frame runs what follows on the engine (SessionFrame.h).
    friend class SessionFrame;

    // Around a session: the FPGA restart line (pin 4) and the flash bus (pins 0 to 3).
    RestartLineResult HoldFpgaInRestart(std::uint8_t port);  // output, low
    RestartLineResult RestartFpga(std::uint8_t port);        // output, high
    std::uint32_t ReleaseFlashBus(std::uint8_t port);        // pins 2, 0, 1, 3 become inputs
    // The flash chip: its JEDEC identity and row, and its status register.
    FlashIdentification IdentifyFlash(std::uint8_t port);
    FlashStatus ReadFlashStatus(std::uint8_t port, const FlashIdentity& chip);
    void ClearStopRequest() { link.ClearStopRequest(); }

    // An image the front end read and decoded itself (from a .bit or .mcs file): its first
    // kBufferSize bytes into fileBuffer, as LoadFile takes a raw file; its whole size is kept
    // for the check against the chip. Gives 0.
    std::uint32_t LoadImage(std::span<const std::uint8_t> image);
    // Images at their addresses (sorted, none overlapping), each into fileBuffer at its address,
    // cut where the buffer ends; ImageLength is then where the last one ends. Gives 0.
    std::uint32_t LoadImages(std::span<const FlashRegion> images);
    // Where the loaded image lies: the images LoadImages placed, else [0, fileLength).
    std::vector<FlashRange> LoadedRanges() const;
    // Bytes of the image loaded last, all of them (LoadImage and LoadFile keep at most
    // kBufferSize).
    std::uint64_t ImageLength() const { return imageLength; }
    // ConfigureBoard by a method; with refuseLargerThanChip, an image larger than the chip ends
    // the programming after the identification, before anything is erased
    // (result::kImageLargerThanChip, and a log line). `backup`: --fast hands it the covered
    // units' old contents before any write. With refuseOtherPart, --fast ends before any erase
    // when the image's configuration is for another part than the flash's
    // (result::kOtherPart); the standard method has no such check.
    std::uint32_t ProgramFlash(std::uint8_t port, FlashMethod method, bool refuseLargerThanChip,
                               const BackupSink& backup = {}, bool refuseOtherPart = false);
    // FlashRead by a method into readBuffer, for a caller that has held the FPGA in restart,
    // opened the SPI unit and identified the chip. Leaves the bus pins driven, as FlashRead
    // does. A range that does not begin at address 0 is read by the update procedure's runner
    // whatever the method; each byte lands at its own address in readBuffer.
    std::uint32_t ReadFlash(std::uint8_t port, FlashMethod method, const FlashIdentity& chip,
                            std::uint32_t length, std::uint32_t address = 0);
    // Each range in turn, as ReadFlash reads it.
    std::uint32_t ReadRanges(std::uint8_t port, FlashMethod method, const FlashIdentity& chip,
                             std::span<const FlashRange> ranges);
    // VerifyConfiguration by a method.
    std::uint32_t VerifyFlash(std::uint8_t port, FlashMethod method);
    // Compares the first length bytes of fileBuffer and readBuffer: 0, or kFileGreater or
    // kFileSmaller by the first difference, which firstMismatch then holds.
    std::uint32_t CompareReadBack(std::uint32_t length);
    // The same for the loaded ranges (LoadedRanges), each at its own addresses; the first
    // difference is the lowest.
    std::uint32_t CompareLoadedRanges();
    // The whole chip erased: by its bulk erase, or unit by unit (the row's EraseAll), each wait
    // within the row's datasheet bound, then read back and checked for 0xFF.
    std::uint32_t EraseWholeChip(std::uint8_t port, const FlashIdentity& chip);
    // Records a failure met outside the engine's own exchanges (a file the front end read).
    std::uint32_t NoteFailure(ResultSource source, std::uint32_t code) {
        return link.NoteFailure(source, code);
    }

    // The fast method's programming: read first, write only what differs (UpdateJob.h).
    class UpdateJob;
    std::uint32_t Run(const BridgeBurst& burst) { return link.Run(burst); }
    std::uint32_t SetPin(std::uint8_t command, std::uint8_t port, std::uint8_t pin,
                         std::uint8_t value);
    std::uint32_t ReadStatusRegister(std::uint8_t port, const FlashStatusRegister& reg,
                                     std::uint8_t& status);
    // Reads the status until the chip's ready bit says ready, or until the bound runs out. With
    // a progress position, SetProgress and ProcessEvents precede every read.
    std::uint32_t WaitUntilReady(std::uint8_t port, const FlashStatusRegister& reg,
                                 const std::int32_t* progress = nullptr);
    // The row whose geometry a Parts' operation that names no chip uses.
    const FlashIdentity& ChipFor(StandardProcedure procedure) const;
    std::uint32_t ProgramNorPages(std::uint8_t port, const std::uint8_t* data,
                                  std::uint32_t startAddress, std::uint32_t length,
                                  const FlashIdentity& chip);
    RestartLineResult SetRestartLine(std::uint8_t port, std::uint8_t level);
    std::uint32_t StandardProgram(std::uint8_t port, bool refuseLargerThanChip);
    std::uint32_t CheckImageFitsChip(const FlashIdentity& chip, bool refuseLargerThanChip);
    // Bytes that may be read from data: to the end of fileBuffer when data lies in it, else
    // length.
    std::uint32_t ReadableBytes(const std::uint8_t* data, std::uint32_t length) const;
    void ProgramDataFlash(std::uint8_t port);
    std::uint32_t ProgramDataFlashPage(std::uint8_t port, std::int32_t offset);
    std::uint32_t ReadFromAddressZero(std::uint8_t port, std::uint8_t* destination,
                                      std::int32_t length, bool reportProgress);
    std::uint32_t FastProgram(std::uint8_t port, bool refuseLargerThanChip,
                              const BackupSink& backup, bool refuseOtherPart);
    std::uint32_t FastVerify(std::uint8_t port);
    // Holds the FPGA in restart, opens the SPI unit and identifies the chip, as ConfigureBoard
    // begins; sets the facts of the chip.
    std::uint32_t PrepareFastJob(std::uint8_t port, const FlashIdentity*& chip,
                                 bool refuseLargerThanChip);
    void EnterStage(FlashStage next, ProgressUnit unit = ProgressUnit::Bytes);
    std::uint32_t EngineFailure(std::uint32_t code) { return link.EngineFailure(code); }

    BridgeLink link;
    std::uint32_t flashBusyTimeoutMs = kDefaultFlashBusyTimeoutMs;
    std::uint64_t imageLength = 0; // of the image loaded last, before it was cut to the buffer
    // LoadImages's ranges in fileBuffer; none: the image is [0, fileLength) (LoadFile, LoadImage).
    std::optional<std::vector<FlashRange>> placedImages;
    FlashStage stage = FlashStage::Idle;
    ProgressUnit stageUnit = ProgressUnit::Bytes;
    bool pageSizeJustSwitched = false;
    std::optional<FlashMismatch> firstMismatch;
    std::optional<FlashIdentification> lastIdentification;
    // What the last programming found, for the session that ran it.
    std::optional<FlashUpdate> lastUpdate;
    bool backupFailed = false;
    std::optional<PartChange> partChange; // the part guard refused the image
    // readBuffer holds the image region as the flash now holds it, every byte of it read since
    // its last write: the verification only compares.
    bool imageRegionRead = false;
};
