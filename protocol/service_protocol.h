#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relayops/command.h"
#include "relayops/command_executor.h"
#include "relayops/relay_status.h"

// What tarnwickd's control socket speaks: one JSON object per line each way,
// lines ending in "\n", in UTF-8. The service answers every request with one
// line, in the order the requests came; events (a pulse that ended, a watched
// latch) are lines of their own between the answers. The events that a
// request's own latch causes come before its answer.
//
// Requests ("id" is optional, any JSON value, and comes back in the answer;
// no other key is taken, and none twice):
//   {"command":"status"}
//   {"command":"on","relays":[1,3]}      also "off" and "toggle"
//   {"command":"set","byte":165}
//   {"command":"all","on":true}
//   {"command":"pulse","relay":3,"ms":3000}
//   {"command":"end-pulse","relay":3}    also ends a power cycle: on again now
//   {"command":"cycle","relay":2,"ms":5000}   "ms" may be left out
//   {"command":"hold","relay":"dut","on":true,"lease_ms":30000}
//   {"command":"release","relay":2}
//   {"command":"lock","relay":3,"reason":"being serviced"}
//   {"command":"unlock","relay":3}
//   {"command":"watch"}
//   {"command":"history","relay":3,"limit":20}   both optional: every relay's,
//     and the newest 100 (at most 1000)
// A command may add "wait_ms": the longest it may wait for its turn (the
// service latches commands in turn: a due pulse's end first, then the doors
// and their clients in turn); when that passes it is dropped unlatched and
// answered with an error. "place":true asks for its place while it waits.
// A relay's profile name may stand where its number goes ("relays":["PSU",2]),
// and a group's where relays go; relayops' command grammar reads and writes
// the command objects. A hold is the connection's: it ends, and its relays
// are put back, when the client closes the connection (or is dropped).
// Answers:
//   {"ok":true,"id":...,"port":"$378","address":888,"byte":5,"relays":[...],"names":[...],
//    "on_left_ms":[...],"locks":[...],"held_by":[...]}
//   the last three per relay: the milliseconds to its maximum on-time, its
//   lock's reason and its holder, null where there is none;
//   a pulse's answer adds "pulse_ms", the time left until its restore;
//   a cycle is answered after its off latch;
//   {"ok":false,"id":...,"error":"..."}
//   {"ok":false,"id":...,"error":"...","refused":true}: a rule of the board
//   (a lock, a hold, an interlock) refused the command, nothing was latched;
//   {"ok":false,"id":...,"error":"...","forbidden":true}: the client's role
//   does not let it send the command at all, nothing was latched;
//   {"ok":true,"id":...,"entries":[...]}: the history's newest entries,
//   oldest first, each one object as the service's history keeps it
//   ("at", "door", "caller", "command", "relays", "outcome", "result", ...);
//   ("id" only when the request had one).
// Events (where they carry the status fields, without the last three):
//   {"event":"pulse-ended","relay":3, then the status fields}: sent to the
//     client that asked for the pulse, once the relay is restored or a newer
//     command took the relay over;
//   {"event":"cycle-ended","relay":2, then the status fields}: the same for
//     each relay of a power cycle, once it is on again or taken over;
//   {"event":"max-on","relays":[2],"byte":0}: to the client that holds
//     relays, when they were switched off at their maximum on-time (the
//     byte is the board's after it); the hold on them has ended;
//   {"event":"latch","before":4, then the status fields}: sent to a client
//     that asked to watch, for every latch after the answer;
//   {"event":"queued","place":2,"id":...}: to a client that asked for its
//     place, as its command starts to wait and each time it moves up (1 is
//     next).
// A client that hangs up (closes the connection, not only its sending side)
// before its command's turn has its command dropped.
namespace protocol {

// The longest request line, its "\n" included.
inline constexpr std::size_t kLongestRequestLine = 4096;

// What a client asks for in one request line.
// The history entries a request gets when it does not say, and at most.
inline constexpr std::size_t kDefaultHistoryEntries = 100;
inline constexpr std::size_t kMostHistoryEntries = 1000;

struct ServiceRequest {
    enum class Kind { kCommand, kWatch, kHistory };
    Kind kind = Kind::kCommand;
    relayops::Command command;  // with kCommand
    // With kHistory: the relays whose entries it wants (a mask; 0xFF for
    // every entry), and how many of the newest.
    std::uint8_t history_relays = 0xFF;
    std::size_t history_limit = kDefaultHistoryEntries;
    std::string id_json;  // the request's "id" as JSON text; empty when it has none
    std::optional<std::chrono::milliseconds> wait;  // "wait_ms"
    bool tell_place = false;                        // "place"
};

// The longest "wait_ms" taken.
inline constexpr std::chrono::milliseconds kLongestQueueWait{3'600'000};

// A request, or why the line is none (a message for the client); a refused
// request's "id" still goes back with the error.
struct ServiceRequestResult {
    std::optional<ServiceRequest> request;
    std::string error;
    std::string id_json;  // with an error, as in ServiceRequest
};

// Reads one request line (without its "\n"), or one JSON command object;
// a relay may be named by its number, its name or its group in `profile`.
ServiceRequestResult ParseServiceRequest(std::string_view line,
                                         const relayops::BoardProfile& profile);

// The request line (with its "\n") that asks for `command`, and for watching.
std::string CommandRequestLine(const relayops::Command& command,
                               std::optional<std::chrono::milliseconds> wait = std::nullopt,
                               bool tell_place = false);
std::string WatchRequestLine();
// Asks for the history of `relay` (every relay's without one), the newest
// `limit` entries (the service's default without one).
std::string HistoryRequestLine(std::optional<int> relay, std::optional<std::size_t> limit);

// The board as an answer, an event, or the answer that a request failed;
// each a line with its "\n". `id_json` as in ServiceRequest.
struct BoardState {
    std::int32_t port_address = 0;
    std::uint8_t byte = 0;
    const relayops::RelayNames* names = nullptr;  // nullptr: no relay has a name
    // Only answers carry them; nullptr: none.
    const relayops::RelayDetails* details = nullptr;
};
std::string AnswerLine(const BoardState& state, std::string_view id_json,
                       std::optional<std::chrono::milliseconds> pulse_left = std::nullopt);
std::string ErrorLine(std::string_view error, std::string_view id_json);
// A command a rule of the board refused (a lock, a hold, an interlock):
// {"ok":false,"error":REASON,"refused":true}.
std::string RefusedLine(std::string_view reason, std::string_view id_json);
// A command the client's role does not let it send:
// {"ok":false,"error":REASON,"forbidden":true}.
std::string ForbiddenLine(std::string_view reason, std::string_view id_json);
// The answer to a history request: `entries` are each one JSON object's text.
std::string HistoryLine(const std::vector<std::string>& entries, std::string_view id_json);
std::string PulseEndedLine(const BoardState& state, int relay);
std::string CycleEndedLine(const BoardState& state, int relay);
// `relays` (a mask) were switched off at their maximum on-time.
std::string MaxOnLine(const BoardState& state, std::uint8_t relays);
std::string LatchLine(const BoardState& state, const relayops::Latch& latch);
std::string QueuedLine(std::size_t place, std::string_view id_json);

// One line from the service, as a client reads it.
struct ServiceLine {
    enum class Kind {
        kAnswer,
        kError,
        kPulseEnded,
        kCycleEnded,
        kMaxOn,
        kLatch,
        kQueued,
        kHistory
    };
    Kind kind = Kind::kAnswer;
    std::uint8_t byte = 0;    // the byte afterwards (all but kError and kQueued)
    std::uint8_t before = 0;  // with kLatch
    std::string error{};      // with kError
    int relay = 0;            // with kPulseEnded and kCycleEnded
    std::optional<std::chrono::milliseconds> pulse_left{};  // with the answer to a pulse
    std::size_t place = 0;                                  // with kQueued
    bool broke_rule = false;  // with kError: a rule refused the command
    bool forbidden = false;   // with kError: the client's role does not let it
    std::uint8_t relays = 0;  // with kMaxOn, a mask
    // With kAnswer, when the service sent them.
    std::optional<relayops::RelayDetails> details{};
    std::vector<std::string> entries{};  // with kHistory: each entry's JSON text
};

// Reads one line from the service (without its "\n"); nullopt when it is not
// one of the lines above.
std::optional<ServiceLine> ParseServiceLine(std::string_view line);

}  // namespace protocol
