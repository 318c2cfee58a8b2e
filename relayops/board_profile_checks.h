#pragma once

#include <optional>
#include <string>

#include "relayops/board_profile_keys.h"

namespace relayops {

struct LineError {
    int line = 0;
    std::string text;  // without the "line N: "
};

// Settles in `draft.profile` what needed the whole file: the relays of its
// groups and interlocks and the interlocks' gaps, then checks that its rules
// agree. Returns the error on the earliest line, if any; a contradiction is
// on the later of the lines that make it.
std::optional<LineError> FinishProfile(ProfileDraft& draft);

}  // namespace relayops
