/*
 * Converts text in stages: StrToInt strips spaces and the sign, the prefix decides the base, and
 * Decimal or HexMagnitude checks and adds up the digits. The sign goes into Decimal because its
 * limit depends on it, while the hex path negates the finished bit pattern. A failure at any stage
 * comes back as nullopt, so no partial value gets out.
 */
#include "str_to_int.h"

namespace board {
namespace {

constexpr unsigned kMaxSignificantHexDigits = 8;

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the hex prefix at the start of `text`, or 0 when there is none.
std::size_t HexPrefixLength(std::string_view text) {
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
        return 1;
    }
    if (text.starts_with("0x") || text.starts_with("0X")) {
        return 2;
    }
    // A leading zero alone is no prefix, so "010" is decimal ten.
    return 0;
}

std::optional<std::uint32_t> HexMagnitude(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    unsigned significant = 0;
    for (const char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        // Leading zeros do not count: $00000000FF gives 255, while $100000000 has nine significant
        // digits and is refused before the shift could push its top digit out.
        if (value != 0 || digit != 0) {
            ++significant;
        }
        if (significant > kMaxSignificantHexDigits) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::optional<std::int32_t> Decimal(std::string_view digits, bool negative) {
    if (digits.empty()) {
        return std::nullopt;
    }
    // The magnitude of INT32_MIN is one more than INT32_MAX.
    const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (!IsDecimalDigit(c)) {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint32_t>(c - '0');
        // Tested before the multiplication, which could wrap. With value 214748364 and limit
        // 2147483647, digit 7 passes, but digit 8 lowers the bound to 214748363 and is refused.
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    // Negated while unsigned, because 2147483648 has no positive signed form; it maps to
    // INT32_MIN.
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

}  // namespace

std::optional<std::int32_t> StrToInt(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(first);

    bool negative = false;
    // Takes one sign only: in "+-5" the minus is left for Decimal, which refuses it.
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }

    const std::size_t prefix = HexPrefixLength(text);
    if (prefix == 0) {
        return Decimal(text, negative);
    }
    const std::optional<std::uint32_t> magnitude = HexMagnitude(text.substr(prefix));
    if (!magnitude) {
        return std::nullopt;
    }
    // Unsigned arithmetic wraps, which is the 32-bit negation asked for.
    const std::uint32_t pattern = negative ? 0u - *magnitude : *magnitude;
    return static_cast<std::int32_t>(pattern);
}

}  // namespace board
