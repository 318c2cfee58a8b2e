/*
 * Writes the board profile's relay and group names as lines for shell completion, relays first; a
 * profile error ends it before anything is listed.
 */
#include "ctl/completion_names.h"

#include <cstdint>
#include <string>

#include "ctl/command_line.h"
#include "ctl/ctl_program.h"

namespace ctl {
namespace {

// "1,2": the relays of a mask, as a target word writes them.
std::string RelayWord(std::uint8_t relays) {
    std::string word;
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        // Relay 1 is bit 0, so 0x05 gives "1,3"; without blanks the list stays one word for the
        // completion to split off.
        if ((relays & (1U << (relay - 1))) != 0) {
            word += (word.empty() ? "" : ",") + std::to_string(relay);
        }
    }
    return word;
}

}  // namespace

int PrintCompletionNames(const relayops::BoardProfileResult& profile, std::ostream& out,
                         std::ostream& err) {
    if (!profile.error.empty()) {
        err << kProgramName << ": " << profile.error << '\n';
        return kExitConfiguration;
    }
    for (std::size_t index = 0; index < profile.profile.names.size(); ++index) {
        if (!profile.profile.names[index].empty()) {
            out << "relay " << index + 1 << ' ' << profile.profile.names[index] << '\n';
        }
    }
    for (const relayops::RelayGroup& group : profile.profile.groups) {
        out << "group " << RelayWord(group.relays) << ' ' << group.name << '\n';
    }
    // Buffered output may fail only when written out, so the flush must come before the stream's
    // state picks the exit code.
    out.flush();
    return out ? kExitDone : kExitPortUnusable;
}

}  // namespace ctl
