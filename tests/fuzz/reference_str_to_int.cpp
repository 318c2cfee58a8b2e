/*
 * Converts text to a 32-bit number in one pass from left to right: leading spaces, one optional
 * sign, an optional hex prefix, then digits up to the end. DigitValue judges each character for
 * the base the prefix chose. The range is judged last, and differently for the two bases: hex
 * wraps into the signed range, decimal does not.
 */
#include "reference_str_to_int.h"

#include <cstring>

namespace fuzzref {
namespace {

// Beyond this the exact value no longer matters: it is out of every range.
constexpr std::int64_t kSaturation = std::int64_t{1} << 40;

// A digit's value is its place in the table, so 'a' is 10 and is refused in base 10.
int DigitValue(char c, int base) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    // strchr also matches the terminating zero of the table, so a zero byte is turned away before
    // the search.
    if (lower == '\0') {
        return -1;
    }
    const char* found = std::strchr(kDigits, lower);
    if (found == nullptr || found - kDigits >= base) {
        return -1;
    }
    return static_cast<int>(found - kDigits);
}

}  // namespace

std::optional<std::int32_t> ReferenceStrToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        i += 1;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // No digits are left: the text was empty, blank, a lone sign or a bare prefix such as "$".
    if (i == text.size()) {
        return std::nullopt;
    }

    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0) {
            return std::nullopt;
        }
        magnitude = magnitude * base + digit;
        // Holding the value here keeps the next multiplication far from overflow, while later
        // characters are still checked as digits.
        if (magnitude > kSaturation) {
            magnitude = kSaturation;
        }
    }

    if (base == 16) {
        // Eight significant hex digits are exactly the values up to 2^32 - 1.
        if (magnitude > 0xFFFFFFFFll) {
            return std::nullopt;
        }
        // Reduces the value modulo 2^32 and reads it as signed: "$FFFFFFFF" becomes -1 and
        // "-$FFFFFFFF" becomes 1.
        const std::int64_t signed_value = negative ? -magnitude : magnitude;
        const std::int64_t wrapped =
            ((signed_value % 0x100000000ll) + 0x100000000ll) % 0x100000000ll;
        return static_cast<std::int32_t>(wrapped >= 0x80000000ll ? wrapped - 0x100000000ll
                                                                 : wrapped);
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // The sign is applied first, so -2147483648 passes and 2147483648 does not.
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace fuzzref
