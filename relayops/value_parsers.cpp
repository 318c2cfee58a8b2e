/*
 * Turns text from users into checked values, giving nullopt for whatever is malformed or out of
 * range. Bytes and port addresses go through board::StrToInt and then a range check. Lengths go
 * through Thousandths, which counts in integers, so that no fraction is rounded on the way;
 * DurationUpTo adds the unit and the limits for both pulse and long durations.
 */
#include "relayops/value_parsers.h"

#include "board/port_access.h"
#include "board/str_to_int.h"

namespace relayops {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whole and fractional decimal digits of `text`, e.g. "1.5" or "500", with
// at most three fractional digits; nothing for any other text.
std::optional<std::int64_t> Thousandths(std::string_view text) {
    // Splits at the first point only: a second one lands in the fraction and fails the digit check
    // there. Signs and spaces fail the same way.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    if (whole.empty() || (point != std::string_view::npos && fraction.empty()) ||
        fraction.size() > 3) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // The check runs before the multiplication, so the whole part ends at 99,999,999 at most. Even
    // times 1000 and the 3,600,000 of an hour that is about 3.6e17, well within int64.
    for (const char c : whole) {
        // Far out of range already; stop long before int64 could overflow.
        if (!IsDigit(c) || value > 9'999'999) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    std::int64_t scale = 1000;
    value *= scale;
    // Each digit weighs a tenth of the one before: "0.25" adds 2 * 100 and 5 * 10 for 250. The
    // limit of three digits keeps the scale from reaching 0.
    for (const char c : fraction) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        scale /= 10;
        value += (c - '0') * scale;
    }
    return value;
}

// A length with a unit, or in plain milliseconds, from 1 ms to `longest`.
std::optional<std::chrono::milliseconds> DurationUpTo(std::string_view text, DurationText form,
                                                      std::chrono::milliseconds longest) {
    struct Unit {
        std::string_view suffix;
        std::int64_t milliseconds;
    };
    // "ms" before "s", since every "ms" text also ends in "s".
    static constexpr Unit kUnits[] = {{"ms", 1}, {"s", 1000}, {"min", 60'000}, {"h", 3'600'000}};
    static constexpr Unit kPlainMilliseconds = {"", 1};
    const Unit* unit = nullptr;
    if (form == DurationText::kMilliseconds) {
        unit = &kPlainMilliseconds;
        // Refused here because Thousandths would accept "1.000", which is a whole number of
        // milliseconds.
        if (text.find('.') != std::string_view::npos) {
            return std::nullopt;
        }
    } else {
        for (const Unit& candidate : kUnits) {
            if (text.ends_with(candidate.suffix)) {
                unit = &candidate;
                break;
            }
        }
    }
    if (unit == nullptr) {
        return std::nullopt;
    }
    text.remove_suffix(unit->suffix.size());
    const std::optional<std::int64_t> thousandths = Thousandths(text);
    // Refuses a length that is not whole milliseconds: "1.5ms" leaves 1500 % 1000 = 500, while
    // "1.5s" gives 1500 * 1000 / 1000 = 1500 ms.
    if (!thousandths || (*thousandths * unit->milliseconds) % 1000 != 0) {
        return std::nullopt;
    }
    const std::chrono::milliseconds duration{*thousandths * unit->milliseconds / 1000};
    if (duration < std::chrono::milliseconds(1) || duration > longest) {
        return std::nullopt;
    }
    return duration;
}

}  // namespace

std::optional<std::uint8_t> ParseByte(std::string_view text) {
    const std::optional<std::int32_t> value = board::StrToInt(text);
    // Checked before the cast, which would turn 256 into 0.
    if (!value || *value < 0 || *value > 0xFF) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*value);
}

std::optional<int> ParseRelay(std::string_view text) {
    if (text.size() != 1 || text[0] < '1' || text[0] > '8') {
        return std::nullopt;
    }
    return text[0] - '0';
}

std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text, DurationText form) {
    return DurationUpTo(text, form, kLongestDuration);
}

std::optional<std::chrono::milliseconds> ParseLongDuration(std::string_view text,
                                                           std::chrono::milliseconds longest) {
    return DurationUpTo(text, DurationText::kWithUnit, longest);
}

std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
    const std::optional<std::int64_t> thousandths = Thousandths(text);
    // Thousandths of a second are milliseconds already, so no unit is applied. No lower check is
    // needed, as Thousandths takes no minus sign.
    if (!thousandths || std::chrono::milliseconds(*thousandths) > kLongestDuration) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(*thousandths);
}

std::optional<std::int32_t> ParsePortAddress(std::string_view text) {
    const std::optional<std::int32_t> value = board::StrToInt(text);
    if (!value || !board::IsStandardPortAddress(*value)) {
        return std::nullopt;
    }
    return *value;
}

}  // namespace relayops
