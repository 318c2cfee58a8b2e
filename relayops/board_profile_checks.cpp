/*
 * Settles the parts of a drafted profile that depend on lines anywhere in it, then looks for rules
 * that contradict each other. FinishProfile turns the written relay lists into masks first,
 * because the interlock checks compare those masks. Errors go to one shared EarliestError and do
 * not stop the later steps, since a later step may find a mistake on an earlier line. The written
 * lists and their groups or interlocks are paired by index, so neither vector may be reordered on
 * its own.
 */
#include "relayops/board_profile_checks.h"

#include <algorithm>
#include <bit>

#include "relayops/profile_text.h"
#include "relayops/relay_list.h"

namespace relayops {
namespace {

// The first of several errors by line, so that a profile's errors come in
// the order a reader fixes them.
class EarliestError {
public:
    void Note(int line, std::string text) {
        if (!error_ || line < error_->line) {
            error_ = LineError{line, std::move(text)};
        }
    }

    // Moves the text out but leaves error_ set, so it is called once, after the last check.
    std::optional<LineError> Take() { return std::move(error_); }

private:
    std::optional<LineError> error_;
};

// The relay must be 1 to 8: relay 1 gives 0x01 and relay 8 gives 0x80, while 0 would shift by a
// negative count.
std::uint8_t Bit(int relay) {
    return static_cast<std::uint8_t>(1U << (relay - 1));
}

// `lock.3, line 2`: where a rule was set.
std::string KeyLine(std::string_view family, int relay, int line) {
    return std::string(family) + "." + std::to_string(relay) + ", line " + std::to_string(line);
}

// Gives each of `named` (the groups or the interlocks) the relays its list
// names.
template <typename Named>
void ResolveLists(const std::vector<WrittenList>& lists, const BoardProfile& profile,
                  std::vector<Named>& named, EarliestError& errors) {
    for (std::size_t i = 0; i < lists.size(); ++i) {
        RelayListMask mask = ResolveRelayList(lists[i].key, lists[i].items, profile);
        if (!mask.error.empty()) {
            errors.Note(lists[i].line, std::move(mask.error));
        }
        named[i].relays = mask.relays;
    }
}

void CheckInterlocksApart(const ProfileDraft& draft, EarliestError& errors) {
    const std::vector<Interlock>& interlocks = draft.profile.interlocks;
    for (std::size_t later = 0; later < interlocks.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            // The & yields an int and std::countr_zero takes unsigned types only, hence the cast.
            // Masks 0x06 and 0x0C share 0x04, which has two trailing zeros, so relay 3 is
            // reported.
            const auto shared =
                static_cast<std::uint8_t>(interlocks[later].relays & interlocks[earlier].relays);
            if (shared != 0) {
                const int relay = std::countr_zero(shared) + 1;
                errors.Note(draft.interlock_lists[later].line,
                            "relay " + std::to_string(relay) + " is in interlock " +
                                Quoted(interlocks[earlier].name) + " already (line " +
                                std::to_string(draft.interlock_lists[earlier].line) +
                                "): a relay is in one interlock at most");
                break;
            }
        }
    }
}

void ApplyGaps(ProfileDraft& draft, EarliestError& errors) {
    // The line that set each interlock's gap; 0 while none has, which leaves the default gap in
    // place.
    std::vector<int> gap_lines(draft.profile.interlocks.size(), 0);
    for (const WrittenGap& gap : draft.gaps) {
        const auto interlock =
            std::ranges::find_if(draft.profile.interlocks,
                                 [&](const Interlock& i) { return SameName(i.name, gap.name); });
        if (interlock == draft.profile.interlocks.end()) {
            errors.Note(gap.line, Quoted(gap.key) +
                                      " is for an interlock the profile does not have: "
                                      "it needs a line interlock." +
                                      gap.name + " = LIST");
            continue;
        }
        const auto index = static_cast<std::size_t>(interlock - draft.profile.interlocks.begin());
        // Two different keys can mean one interlock, as interlock-gap.Pump and interlock-gap.pump
        // do, because SameName ignores case.
        if (gap_lines[index] != 0) {
            errors.Note(gap.line, "the gap of interlock " + Quoted(interlock->name) +
                                      " is given twice, first on line " +
                                      std::to_string(gap_lines[index]));
            continue;
        }
        gap_lines[index] = gap.line;
        interlock->gap = gap.gap;
    }
}

void CheckLockedRelays(const ProfileDraft& draft, EarliestError& errors) {
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const auto index = static_cast<std::size_t>(relay - 1);
        const RelayRules& rules = draft.profile.rules[index];
        // A relay without a power-on line passes as one with keep does: only an explicit off, on
        // or last contradicts the lock.
        if (rules.lock && rules.power_on && *rules.power_on != PowerOn::kKeep) {
            const int lock_line = draft.lock_lines[index];
            const int power_on_line = draft.power_on_lines[index];
            errors.Note(std::max(lock_line, power_on_line),
                        "relay " + std::to_string(relay) + " is locked (" +
                            KeyLine("lock", relay, lock_line) + ") but switched at power-on (" +
                            KeyLine("power-on", relay, power_on_line) +
                            "): a locked relay's power-on state must be keep");
        }
    }
}

void CheckInterlocksAtPowerOn(const ProfileDraft& draft, EarliestError& errors) {
    const BoardProfile& profile = draft.profile;
    // Counts only an explicit on: an empty optional equals no state, and what last or the
    // service's start-state will bring is not known from the file. Delays are not considered, so
    // two relays that come on at different times are refused too.
    const auto on_at_power_on = [&](int relay) {
        return profile.rules[static_cast<std::size_t>(relay - 1)].power_on == PowerOn::kOn;
    };
    for (std::size_t i = 0; i < profile.interlocks.size(); ++i) {
        const Interlock& interlock = profile.interlocks[i];
        for (int a = 1; a <= kRelayCount; ++a) {
            for (int b = a + 1; b <= kRelayCount; ++b) {
                if ((interlock.relays & Bit(a)) == 0 || (interlock.relays & Bit(b)) == 0 ||
                    !on_at_power_on(a) || !on_at_power_on(b)) {
                    continue;
                }
                const int a_line = draft.power_on_lines[static_cast<std::size_t>(a - 1)];
                const int b_line = draft.power_on_lines[static_cast<std::size_t>(b - 1)];
                const int interlock_line = draft.interlock_lists[i].line;
                errors.Note(std::max({a_line, b_line, interlock_line}),
                            "relays " + std::to_string(a) + " and " + std::to_string(b) +
                                " of interlock " + Quoted(interlock.name) + " (line " +
                                std::to_string(interlock_line) + ") both come on at power-on (" +
                                KeyLine("power-on", a, a_line) + "; " +
                                KeyLine("power-on", b, b_line) +
                                "): one relay of an interlock at most has power-on = on");
            }
        }
    }
}

}  // namespace

std::optional<LineError> FinishProfile(ProfileDraft& draft) {
    EarliestError errors;
    // Groups come before interlocks because an interlock's list may name a group, whose mask must
    // be there by then.
    ResolveLists(draft.group_lists, draft.profile, draft.profile.groups, errors);
    ResolveLists(draft.interlock_lists, draft.profile, draft.profile.interlocks, errors);
    CheckInterlocksApart(draft, errors);
    ApplyGaps(draft, errors);
    CheckLockedRelays(draft, errors);
    CheckInterlocksAtPowerOn(draft, errors);
    return errors.Take();
}

}  // namespace relayops
