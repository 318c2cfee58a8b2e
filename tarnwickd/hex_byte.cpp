/*
 * Formats a byte as two zero-padded uppercase hex digits: 10 becomes 0x0A.
 */
#include "tarnwickd/hex_byte.h"

#include <cstdio>

namespace tarnwickd {

std::string HexByte(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

}  // namespace tarnwickd
