#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwickd/journal_socket.h"
#include "tarnwickd/origin.h"

namespace tarnwickd {

// What became of a command, as the history and the metrics count it.
enum class Outcome {
    kLatched,    // it changed the board
    kUnchanged,  // carried out, but nothing to latch
    kLocksSet,   // a lock or an unlock, carried out
    kRefused,    // a rule of the board, or the service's state, refused it
    kForbidden,  // its caller's role does not let it
    kDropped,    // its caller went before its turn came
};
std::string_view OutcomeName(Outcome outcome);  // "latched", "unchanged", ...
std::optional<Outcome> OutcomeNamed(std::string_view name);

// One command, or one piece of the service's own timed work (a pulse's
// end), as the service's log line and its history record it.
struct HistoryEntry {
    std::chrono::system_clock::time_point at;
    std::string door;    // "socket", "http", "mqtt", "service"
    std::string caller;  // the log's words for who sent it
    Identity identity;
    std::string command;      // its words: "pulse 3 500ms"
    std::uint8_t relays = 0;  // the relays it names (a mask)
    std::uint8_t before = 0;  // the loads' bytes around it
    std::uint8_t after = 0;
    Outcome outcome = Outcome::kUnchanged;
    // What refused it: a rule ("lock", "hold", "interlock", "service"),
    // "role", or the service's state ("stopping", "unbound", "wait",
    // "hung-up"); empty when nothing did.
    std::string refused_by;
    std::string result;  // the log's words for what became of it: "latched 0x05"
    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The service's one log line for it: "DOOR CALLER: COMMAND: RESULT"; the
// service's own timed work is "WHAT: RESULT".
std::string LogLine(const HistoryEntry& entry);

// The journal's fields for it, TARNWICK_DOOR, TARNWICK_USER and the others,
// one TARNWICK_RELAY for each relay it names.
LogFields JournalFields(const HistoryEntry& entry);

// "2026-12-18T02:10:00.123Z": a time as the history writes it, in UTC.
std::string HistoryTime(std::chrono::system_clock::time_point at);

// One line of JSON, without a newline; the time in UTC with milliseconds
// ("2026-12-18T02:10:00.123Z"), relays as a list of numbers, the bytes as
// numbers, and what the door does not know left out.
std::string HistoryEntryJson(const HistoryEntry& entry);

// An entry read back from HistoryEntryJson's line; nothing for a line
// that is not one (a line cut by a power loss).
std::optional<HistoryEntry> HistoryEntryFromJson(std::string_view line);

// Told of every entry as it is recorded.
class RecordListener {
public:
    virtual ~RecordListener() = default;
    virtual void Recorded(const HistoryEntry& entry) = 0;
};

}  // namespace tarnwickd
