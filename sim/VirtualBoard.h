// VirtualBoard: the board (bridge, flash chip, FPGA) served on a pseudo-terminal by a thread of
// its own. Tests open DevicePath() with the serial port class as they would the real board.
//
//   sim::VirtualBoard board({.chip = "dataflash-2m", .powerOfTwoPages = true});
//   board.AddFault({.kind = sim::FaultKind::DropAnswer, .when = {.flashOpcode = 0x83}});
//   ... run the client on board.DevicePath() ...
//   EXPECT_EQ(board.Flash()[0], 0xAA); EXPECT_TRUE(board.Fpga().configured);
//
// The bridge answers every 70-byte packet as BridgeModel.h tells, in realistic timing at the
// pace of BridgePace.h; what the flash chips do is in SerialNorFlash.h and DataFlash.h, the
// chips themselves in ChipModels.cpp, the faults and their --fault syntax in Faults.h.
#pragma once

#include "BoardOptions.h"
#include "ChipModels.h"
#include "Faults.h"
#include "FpgaModel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class VirtualBoard {
public:
    // Throws std::invalid_argument for bad options, std::system_error when no pseudo-terminal
    // can be had.
    explicit VirtualBoard(BoardOptions options = {});
    ~VirtualBoard(); // stops serving and closes the pseudo-terminal
    VirtualBoard(const VirtualBoard&) = delete;
    VirtualBoard& operator=(const VirtualBoard&) = delete;

    const std::string& DevicePath() const; // the slave side, e.g. /dev/pts/7
    const ChipModel& Chip() const;

    void AddFault(const Fault& fault);
    void ClearFaults(); // also ends a stay-busy fault that has struck

    // The flash contents as addressed in power-of-two page mode (Chip().size bytes).
    std::vector<std::uint8_t> Flash() const;
    void SetFlash(const std::vector<std::uint8_t>& contents, std::uint32_t address = 0);
    bool PowerOfTwoPages() const;       // DataFlash: the page mode in effect
    bool PageSizeSwitchPending() const; // DataFlash: switch recorded, applies at power-up
    void PowerCycle(); // chip, bridge and FPGA start afresh; a recorded page-size switch applies

    FpgaState Fpga() const;
    std::uint64_t PacketsServed() const;
    // Realistic timing: how long programs and erases have kept the flash busy (datasheet times).
    std::uint64_t FlashBusyUs() const;
    // Whether the chip is busy now (a program, an erase, the page-size switch), asked without a
    // status read: a test waits on it rather than for a time.
    bool FlashBusy() const;
    // How many times a client closed the port after sending it something.
    std::uint64_t ClientsLeft() const;
    bool HungUp() const; // a HangUp fault struck: the pseudo-terminal is gone

    // Every packet received, every response sent, the decoded flash commands and the FPGA
    // restarts, one JSON object per line, in order:
    //   {"type":"packet","seq":1,"bytes":"7e0801040000...."}     70 bytes received, lower-case hex
    //   {"type":"response","seq":1,"bytes":"7e00000000"}          bytes sent back (absent if
    //   dropped)
    //   {"type":"flash","opcode":2,"address":256,"length":256}   one chip-select frame, decoded;
    //                                        length = data bytes after opcode and address;
    //                                        address 0 for commands without one
    //   {"type":"fpga","configured":true}                         a restart of the FPGA
    // Bytes that begin no packet are a "packet" of their own (not 70 bytes) answered with a
    // failure status, or, within a run already answered or a packet left unfinished,
    //   {"type":"discard","bytes":"..."}
    // Empty when the options say not to keep it.
    std::vector<std::string> Transcript() const;
    void ClearTranscript();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace sim
