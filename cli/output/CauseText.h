// The words for one cause, by whose number it is: the system's (errno), the engine's result
// codes, the serial class's own. Shared by the failure texts.
#pragma once

#include <cstdint>
#include <string>

std::string SystemText(std::uint32_t code);
std::string EngineText(std::uint32_t code);
std::string SerialPortText(std::uint32_t code);
