/*
 * Splits an I/O address into a standard base and the data or control register on it, by taking off
 * each register's offset and testing what is left.
 */
#include "lptio/standard_ports.h"

#include <cstdint>

namespace lptio {

bool IsStandardBase(std::uint32_t address) {
    // Tested first, so 0x80000000 is turned down before the cast could make it negative.
    return address <= static_cast<std::uint32_t>(INT32_MAX) &&
           board::IsStandardPortAddress(static_cast<std::int32_t>(address));
}

std::optional<RegisterAddress> DecodeRegister(std::uint32_t register_address) {
    if (IsStandardBase(register_address - board::kDataRegisterOffset)) {
        return RegisterAddress{register_address - board::kDataRegisterOffset, Register::kData};
    }
    // Unsigned wrap-around below board::kControlRegisterOffset lands far from any base.
    if (IsStandardBase(register_address - board::kControlRegisterOffset)) {
        return RegisterAddress{register_address - board::kControlRegisterOffset,
                               Register::kControl};
    }
    return std::nullopt;
}

}  // namespace lptio
