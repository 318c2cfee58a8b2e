#include "relayops/relay_resolver.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "relayops/board_profile.h"
#include "relayops/json_number.h"
#include "relayops/value_parsers.h"

namespace relayops {
namespace {

std::optional<int> RelayWithName(std::string_view name, const RelayNames& names) {
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const std::string& candidate = names[static_cast<std::size_t>(relay - 1)];
        if (!candidate.empty() && SameName(candidate, name)) {
            return relay;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> ResolveRelay(std::string_view text, const RelayNames& names) {
    const std::optional<int> number = ParseRelay(text);
    return number ? number : RelayWithName(text, names);
}

std::optional<int> ResolveRelay(const nlohmann::json& value, const RelayNames& names) {
    if (value.is_string()) {
        return RelayWithName(value.get_ref<const std::string&>(), names);
    }
    const std::optional<std::int64_t> number = WholeNumber(value, 1, kRelayCount);
    return number ? std::optional(static_cast<int>(*number)) : std::nullopt;
}

std::string NamedRelays(const RelayNames& names, char quote) {
    std::string text;
    std::string_view separator = "; the profile names ";
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const std::string& name = names[static_cast<std::size_t>(relay - 1)];
        if (!name.empty()) {
            text +=
                std::string(separator) + quote + name + quote + " (" + std::to_string(relay) + ")";
            separator = ", ";
        }
    }
    return text;
}

}  // namespace relayops
