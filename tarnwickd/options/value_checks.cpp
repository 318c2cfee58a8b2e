/*
 * Holds the checks that the option rows share, along with the common form of their messages. The
 * functions that fill a target return an error text or nothing, and write the target only once the
 * value has passed, so a refused value leaves the earlier one in place.
 */
#include "tarnwickd/options/value_checks.h"

#include <algorithm>

#include "common/utf8_text.h"

namespace tarnwickd {

namespace {

// Topics that start with $ are the broker's own ($SYS): a broker refuses or
// ignores what a client publishes there.
bool IsTopicLevelPath(std::string_view prefix) {
    // Refuses "/lab", "lab/" and "lab/+" but lets "lab/bench" through; + and # are MQTT's
    // wildcards for subscriptions. The length 3 is needed to get the NUL into the set, as a view
    // made from the bare literal would end before it.
    return !prefix.empty() && !prefix.starts_with('/') && !prefix.starts_with('$') &&
           !prefix.ends_with('/') &&
           prefix.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string NotA(const OptionValue& item, std::string_view expected) {
    return item.where + ": '" + item.value + "' is not " + std::string(expected);
}

// Checks only that there is a name; whether the file can be read shows when it is opened.
std::optional<std::string> FileName(const OptionValue& item, std::string& target) {
    if (item.value.empty()) {
        return item.where + ": needs a file name";
    }
    target = item.value;
    return std::nullopt;
}

// Topics and payloads end up in discovery configs, which Home Assistant
// drops without a word when they are not UTF-8.
std::optional<std::string> TopicLevels(const OptionValue& item, std::string_view what,
                                       std::string& target) {
    // Tested before the form, since this message leaves the value out while NotA would quote the
    // invalid bytes.
    if (!common::IsValidUtf8(item.value)) {
        return item.where + ": the " + std::string(what) + " is not valid UTF-8";
    }
    if (!IsTopicLevelPath(item.value)) {
        return NotA(item, "a " + std::string(what) +
                              " (topic levels without + or #, no / at either end, not starting "
                              "with $)");
    }
    target = item.value;
    return std::nullopt;
}

std::optional<std::string> Payload(const OptionValue& item, std::string& target) {
    if (item.value.empty()) {
        return item.where + ": needs a payload";
    }
    if (!common::IsValidUtf8(item.value)) {
        return item.where + ": the payload is not valid UTF-8";
    }
    target = item.value;
    return std::nullopt;
}

// Matches exactly, so "Yes" and an empty value give no result. Callers must tell that apart from
// false, which is a valid answer.
std::optional<bool> ParseFlagValue(std::string_view value) {
    for (const std::string_view yes : {"yes", "true", "on", "1"}) {
        if (value == yes) {
            return true;
        }
    }
    for (const std::string_view no : {"no", "false", "off", "0"}) {
        if (value == no) {
            return false;
        }
    }
    return std::nullopt;
}

bool IsBoardName(std::string_view name) {
    // The ranges are spelled out so that the locale has no say, and the size counts bytes. With no
    // slash or wildcard allowed, a name stays within one topic level.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

}  // namespace tarnwickd
