/*
 * Checks the names a profile gives and quotes text for its messages. NameError relies on
 * IsDecimalNumber to keep names apart from relay numbers.
 */
#include "relayops/profile_text.h"

#include "common/utf8_text.h"

namespace relayops {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

bool IsDecimalNumber(std::string_view text) {
    if (text.starts_with('+') || text.starts_with('-')) {
        text.remove_prefix(1);
    }
    bool digit = false;
    bool point = false;
    for (const char c : text) {
        if (IsDigit(c)) {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // A digit is required, so "", "-" and "." are not numbers, while ".5" and "5." are.
    return digit;
}

std::string NameError(std::string_view name, std::string_view holder) {
    // This comes first, and its message leaves the name out, so bytes that are not UTF-8 do not
    // get into an error text.
    if (!common::IsValidUtf8(name)) {
        return "the name of " + std::string(holder) + " is not UTF-8";
    }
    if (name.empty()) {
        return std::string(holder) + " has an empty name";
    }
    if (IsDecimalNumber(name)) {
        return Quoted(name) + " is a number, not a name for " + std::string(holder);
    }
    return {};
}

}  // namespace relayops
