#pragma once

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "common/config_file.h"
#include "relayops/board_profile.h"

namespace relayops {

// A list key's relays as written: they may name relays that later lines
// name, so they are resolved once every line is read.
struct WrittenList {
    std::string key;
    int line = 0;
    std::vector<std::string> items;
};

// An interlock's gap, which may come before the interlock it is for.
struct WrittenGap {
    std::string key;
    int line = 0;
    std::string name;
    std::chrono::milliseconds gap{0};
};

// A profile while its lines are read, with what only the whole file can
// settle and the lines that messages about it name.
struct ProfileDraft {
    BoardProfile profile;                      // groups and interlocks without relays yet
    std::vector<WrittenList> group_lists;      // profile.groups[i]'s
    std::vector<WrittenList> interlock_lists;  // profile.interlocks[i]'s
    std::vector<WrittenGap> gaps;
    std::array<int, kRelayCount> lock_lines{};  // 0: no lock.N line
    std::array<int, kRelayCount> power_on_lines{};
};

// Puts one line into `draft`; returns what is wrong with it, or empty.
std::string ApplyProfileKey(const common::ConfigEntry& entry, ProfileDraft& draft);

}  // namespace relayops
