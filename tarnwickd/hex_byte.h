#pragma once

#include <cstdint>
#include <string>

namespace tarnwickd {

// "0xA5", for log lines.
std::string HexByte(std::uint8_t byte);

}  // namespace tarnwickd
