#include "lptio/standard_ports.h"

#include <algorithm>
#include <cstdio>

namespace lptio {

bool IsStandardBase(std::uint32_t address) {
    return std::find(kStandardBases.begin(), kStandardBases.end(), address) != kStandardBases.end();
}

std::optional<RegisterAddress> DecodeRegister(std::uint32_t port) {
    if (IsStandardBase(port - board::kDataRegisterOffset)) {
        return RegisterAddress{port - board::kDataRegisterOffset, Register::kData};
    }
    // Unsigned wrap-around below board::kControlRegisterOffset lands far from any base.
    if (IsStandardBase(port - board::kControlRegisterOffset)) {
        return RegisterAddress{port - board::kControlRegisterOffset, Register::kControl};
    }
    return std::nullopt;
}

std::string FormatBase(std::uint32_t base) {
    char text[16];
    std::snprintf(text, sizeof text, "$%X", static_cast<unsigned>(base));
    return text;
}

}  // namespace lptio
