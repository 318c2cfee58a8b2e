/*
 * Turns the content of a simulated board into text and reads such text back. Both directions walk
 * the same table of standard ports, so index i means the same port in the content, the text and
 * the error messages. Reading goes line by line: each line is split into words, its first word
 * selects how the rest is read, and the first problem ends the parse. Only after the last line can
 * it tell whether a port is missing. Nothing is kept between calls, and neither direction touches
 * the file itself.
 */
#include "lptio/board_file_format.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

namespace lptio {

namespace {

// The leading '#' makes ParseBoardFile skip this line, and the newline at the end keeps the holder
// line separate. Its length is part of the fixed length of the text.
constexpr const char* kHeading =
    "# Tarnwick simulated relay board (LPTIO_SIM_FILE): the data and control registers of the "
    "three standard ports, the byte each relay board latched and how often.\n";
constexpr const char* kPortLineForm =
    "\"port $ADDR data 0xHH control 0xHH latched 0xHH latches N\"";

// Accepts the text only if the number fills it to the last character: "12x" stops at the x and is
// refused, as are empty text, a leading space and a value too large for Number.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base) {
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint8_t> ParseByte(std::string_view text) {
    if (!text.starts_with("0x") && !text.starts_with("0X")) {
        return std::nullopt;
    }
    // from_chars does not take a 0x prefix, so it is cut off first. The wide signed type lets the
    // range check below see values such as 0x100 (256) and refuse them instead of truncating them.
    const auto value = ParseNumber<long long>(text.substr(2), 16);
    if (!value || *value < 0 || *value > 0xFF) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*value);
}

std::optional<int> ParsePid(std::string_view text) {
    const auto value = ParseNumber<long long>(text, 10);
    if (!value || *value < 0 || *value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

// Splits at any run of whitespace, so the padding of the fixed-width columns and a carriage return
// at the line's end both vanish.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Compares by value, not spelling: "$3bc" and "$3BC" both give 0x3BC. When the digits do not
// parse, the loop condition is false at once and no port is found.
std::optional<std::size_t> PortIndex(std::string_view text) {
    if (!text.starts_with("$")) {
        return std::nullopt;
    }
    const auto value = ParseNumber<long long>(text.substr(1), 16);
    for (std::size_t i = 0; value && i < kStandardBases.size(); ++i) {
        if (kStandardBases[i] == *value) {
            return i;
        }
    }
    return std::nullopt;
}

// The port lines carry this text too, so it must stay a form that PortIndex can read back.
std::string PortName(std::size_t index) {
    return board::PortAddressName(static_cast<std::int32_t>(kStandardBases[index]));
}

// Fills `port` from the words of a port line; returns the error, or empty.
// The errors say where and what is wrong without quoting the line: the file
// may be someone else's that a setting was pointed at.
std::string ParsePort(const std::vector<std::string>& words, SimulatedPort& port) {
    const char* const keys[] = {"port", "data", "control", "latched", "latches"};
    // This check comes first because the steps below index up to words[9] unchecked.
    if (words.size() != 10) {
        return std::string("expected ") + kPortLineForm;
    }
    // Keys stand at the even positions and their values at the odd ones. The message counts from
    // 1, so "control", at index 4, is reported as word 5.
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        if (words[2 * i] != keys[i]) {
            return std::string("expected \"") + keys[i] + "\" as word " +
                   std::to_string(2 * i + 1) + ", as in " + kPortLineForm;
        }
    }
    // Same order as keys[1] to keys[3], so one index serves both: i = 1 reads words[5] into
    // control and names keys[2] on failure. words[1], the address, was already resolved by the
    // caller.
    std::uint8_t* const bytes[] = {&port.data, &port.control, &port.latched};
    for (std::size_t i = 0; i < std::size(bytes); ++i) {
        const auto value = ParseByte(words[3 + 2 * i]);
        if (!value) {
            return std::string("the ") + keys[1 + i] + " value is not a byte in hex (0x00 to 0xFF)";
        }
        *bytes[i] = *value;
    }
    const auto count = ParseNumber<std::uint64_t>(words[9], 10);
    if (!count) {
        return "the latch count is not a whole number from 0 to " +
               std::to_string(std::numeric_limits<std::uint64_t>::max());
    }
    port.latch_count = *count;
    return {};
}

}  // namespace

std::string FormatBoardFile(const BoardFileContent& content) {
    std::string text = kHeading;
    char line[128];
    std::snprintf(line, sizeof line, "holder-pid %10d\n", content.holder_pid);
    text += line;
    for (std::size_t i = 0; i < kStandardBases.size(); ++i) {
        const SimulatedPort& port = content.ports[i];
        std::snprintf(line, sizeof line,
                      "port %-4s data 0x%02X control 0x%02X latched 0x%02X latches %20" PRIu64 "\n",
                      PortName(i).c_str(), static_cast<unsigned>(port.data),
                      static_cast<unsigned>(port.control), static_cast<unsigned>(port.latched),
                      port.latch_count);
        text += line;
    }
    return text;
}

// On failure the content may be partly filled, so callers must look at the error before using it.
ParsedBoardFile ParseBoardFile(std::string_view text) {
    ParsedBoardFile parsed;
    std::array<bool, kStandardBases.size()> seen{};
    std::istringstream in{std::string(text)};
    int number = 0;
    const auto fail = [&](const std::string& problem) {
        parsed.error = "line " + std::to_string(number) + ": " + problem;
        return parsed;
    };
    for (std::string line; std::getline(in, line);) {
        // Counts comment and blank lines too, so that the number in a message matches what an
        // editor shows.
        ++number;
        const std::vector<std::string> words = Words(line);
        if (words.empty() || words.front().starts_with("#")) {
            continue;
        }
        if (words.front() == "holder-pid") {
            const auto pid = words.size() == 2 ? ParsePid(words[1]) : std::nullopt;
            if (!pid) {
                return fail("expected \"holder-pid N\", N the holder's process id or 0");
            }
            parsed.content.holder_pid = *pid;
            continue;
        }
        if (words.front() != "port") {
            return fail(std::string("it is neither a port line, ") + kPortLineForm +
                        ", nor \"holder-pid N\"");
        }
        // A lone "port" has no address to look up and gets the address message.
        const auto index = words.size() > 1 ? PortIndex(words[1]) : std::nullopt;
        if (!index) {
            return fail("the port address is not $378, $278 or $3BC");
        }
        // Checked before ParsePort, which would otherwise overwrite the values of the first line
        // for this port.
        if (seen[*index]) {
            return fail("the port " + PortName(*index) + " appears twice");
        }
        seen[*index] = true;
        if (const std::string problem = ParsePort(words, parsed.content.ports[*index]);
            !problem.empty()) {
            return fail(problem);
        }
    }
    // No line number here, since a missing port belongs to no line. Empty text ends up here too,
    // with the first standard port reported.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i]) {
            parsed.error = "the port " + PortName(i) + " is missing";
            return parsed;
        }
    }
    return parsed;
}

}  // namespace lptio
