// Numbers as the command line shows them to people.
#pragma once

#include <cstdint>
#include <string>

// 2097152 -> "2,097,152"
std::string FormatCount(std::uint64_t count);
// Units per second with a binary prefix: "252.4 KiB/s" (unit "B"), "3.0 blocks/s".
std::string FormatRate(double perSecond, const std::string& unit);
// Whole seconds as m:ss or h:mm:ss.
std::string FormatClock(double seconds);
// Result codes: small ones (error numbers, 13, 31) in decimal, engine codes such as
// 0xEFFF0002 in hexadecimal.
std::string FormatResultCode(std::uint32_t code);
// Flash addresses: "0x01F3A0".
std::string FormatAddress(std::uint32_t address);
// The three identity bytes as they came off the bus, from flashId's packing: "20 20 15".
std::string IdentityBytesText(std::uint32_t identity);
