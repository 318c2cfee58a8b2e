#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tarnwickd/options/option_row.h"

namespace tarnwickd {

// The checks that several rows share. Each returns what is wrong with the
// value, starting with where it was given, or stores it in `target`.

// Why a password key is refused, wherever it is given.
inline constexpr const char* kPasswordRefusal =
    "a password is never taken from the command line or the config file, where others may "
    "read it: use --password-file FILE or the TARNWICK_MQTT_PASSWORD variable";

// "WHERE: 'VALUE' is not EXPECTED".
std::string NotA(const OptionValue& item, std::string_view expected);

std::optional<std::string> FileName(const OptionValue& item, std::string& target);

// An MQTT topic to publish or subscribe under; `what` names it in the message.
std::optional<std::string> TopicLevels(const OptionValue& item, std::string_view what,
                                       std::string& target);

// An availability payload: not empty, UTF-8.
std::optional<std::string> Payload(const OptionValue& item, std::string& target);

// yes/no, true/false, on/off, 1/0.
std::optional<bool> ParseFlagValue(std::string_view value);

// 1 to 64 letters, digits, - and _: what may stand in a topic level and a
// discovery object id.
bool IsBoardName(std::string_view name);

}  // namespace tarnwickd
