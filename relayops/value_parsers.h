#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace relayops {

// The longest pulse there is; anything longer is surely a typo.
inline constexpr std::chrono::milliseconds kLongestDuration = std::chrono::hours(1);

// A relay byte 0..255 in the address box's forms: `$A5`, `0xA5`, `xA5`,
// `165`. Nothing for anything else, an empty text included.
std::optional<std::uint8_t> ParseByte(std::string_view text);

// A relay number: one decimal digit 1..8, nothing around it.
std::optional<int> ParseRelay(std::string_view text);

// How a door writes a pulse length.
enum class DurationText {
    kWithUnit,      // `500ms`, `3s`, `1.5s`, `2min`, `1h`: a number without a unit is refused,
                    // so `5` is never read as 5 ms by one user and 5 s by another
    kMilliseconds,  // `1500`: whole milliseconds, no unit
};

// A pulse length from 1 ms to 1 h in whole milliseconds, written as `form`
// says; nothing for anything else.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text,
                                                       DurationText form = DurationText::kWithUnit);

// A length with a unit as ParseDuration reads it, from 1 ms to `longest`:
// for times that outlast any pulse, `8h` or `90min`.
std::optional<std::chrono::milliseconds> ParseLongDuration(std::string_view text,
                                                           std::chrono::milliseconds longest);

// A plain number of seconds, `5` or `0.25`, from 0 to 1 h in whole
// milliseconds: how long to wait for something, where 0 means not at all.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text);

// A port base address in the address box's forms (`$278`, `0x278`, `632`),
// and only one of the three standard addresses.
std::optional<std::int32_t> ParsePortAddress(std::string_view text);

}  // namespace relayops
