#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwickd/options/option_row.h"

namespace tarnwickd {

// Every option of the service, door by door, in the order --help lists them.
std::span<const OptionGroup> OptionTable();

// The row that reads `key` (such as "broker" or "name.3"), with the relay of
// a per-relay key.
struct FoundOption {
    const OptionRow* row = nullptr;
    int relay = 0;
};
std::optional<FoundOption> FindOption(std::string_view key);

// The keys a row reads: its own, or name.1 to name.8 for "name.N".
std::vector<std::string> KeysOf(const OptionRow& row);

}  // namespace tarnwickd
