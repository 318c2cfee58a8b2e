/*
 * Joins the rows of the service and its doors into one table and translates between keys and rows.
 * A row whose key ends in .N stands for one key per relay: FindOption splits such a key into row
 * and relay number, KeysOf spells the keys out.
 */
#include "tarnwickd/options/option_table.h"

#include "relayops/value_parsers.h"
#include "tarnwickd/options/option_rows.h"

namespace tarnwickd {

namespace {

constexpr std::string_view kPerRelay = ".N";
constexpr int kRelays = 8;

bool IsPerRelay(const OptionRow& row) {
    return row.key.ends_with(kPerRelay);
}

}  // namespace

std::span<const OptionGroup> OptionTable() {
    // Static because the returned span points into it; it is built on the first call.
    static const OptionGroup groups[] = {
        {"", ServiceOptionRows()},
        {"MQTT, with --broker:", MqttOptionRows()},
        {"HTTP, with --http-listen:", HttpOptionRows()},
    };
    return groups;
}

std::optional<FoundOption> FindOption(std::string_view key) {
    for (const OptionGroup& group : OptionTable()) {
        for (const OptionRow& row : group.rows) {
            if (!IsPerRelay(row)) {
                if (row.key == key) {
                    return FoundOption{&row, 0};
                }
                continue;
            }
            // name.N: "name." and a relay number.
            const std::string_view family = row.key.substr(0, row.key.size() - 1);
            // Only the N was cut off, so the family keeps its dot: "name.3" matches "name." and
            // hands "3" to ParseRelay. A rest that ParseRelay turns down does not end the search,
            // and the key is unknown if no later row takes it.
            if (key.starts_with(family)) {
                if (const std::optional<int> relay =
                        relayops::ParseRelay(key.substr(family.size()))) {
                    return FoundOption{&row, *relay};
                }
            }
        }
    }
    return std::nullopt;
}

std::vector<std::string> KeysOf(const OptionRow& row) {
    if (!IsPerRelay(row)) {
        return {std::string(row.key)};
    }
    const std::string family(row.key.substr(0, row.key.size() - 1));
    std::vector<std::string> keys;
    for (int relay = 1; relay <= kRelays; ++relay) {
        keys.push_back(family + std::to_string(relay));
    }
    return keys;
}

}  // namespace tarnwickd
