// The control socket's request parser, fed what a client could send: it must
// never crash, answer every line with a request or an error that goes back as
// one line, give only commands the executor takes, and read each command's
// own request line back as the same command.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "common/overloaded.h"
#include "protocol/service_protocol.h"
#include "relayops/command_grammar.h"
#include "relayops/value_parsers.h"

namespace {

// Names as a profile may give them, so that the fuzzer reaches the resolver.
const relayops::BoardProfile kNames = [] {
    // Three of the eight places have a name, one of them with a space in it, and the group's mask
    // has its two lowest bits set.
    relayops::BoardProfile profile;
    profile.names = {"PSU", "", "Bench lamp", "", "", "", "", "Fan"};
    profile.groups.push_back({"dut", 0x03});
    return profile;
}();

// Prints the input as hex, so that zero bytes and newlines can be seen, and aborts, which the
// fuzzer records as a crash. The cast keeps a negative char from printing as more than two digits.
void Fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s for input of %zu bytes:", what, text.size());
    for (const char c : text) {
        std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

// The first newline must be the last character. The check for empty is needed: size() - 1 would
// wrap to npos, which is also what find gives when there is no newline, and an empty line would
// pass.
bool IsOneLine(const std::string& line) {
    return !line.empty() && line.find('\n') == line.size() - 1;
}

bool IsRelay(int relay) {
    return relay >= 1 && relay <= 8;
}

// There is no catch-all case, so a new kind of command has to be given its rule here before this
// compiles.
bool TheExecutorTakesIt(const relayops::Command& command) {
    return std::visit(common::Overloaded{
                          [](const relayops::ReadStatus&) { return true; },
                          [](const relayops::SwitchRelays& c) { return c.relays != 0; },
                          [](const relayops::SetByte&) { return true; },
                          [](const relayops::SwitchAll&) { return true; },
                          [](const relayops::PulseRelay& c) {
                              return IsRelay(c.relay) && c.duration.count() >= 1 &&
                                     c.duration <= relayops::kLongestDuration;
                          },
                          [](const relayops::EndPulse& c) { return IsRelay(c.relay); },
                          [](const relayops::CycleRelays& c) {
                              // A cycle may come without a duration; one that is given has the
                              // same limits as a pulse.
                              return c.relays != 0 &&
                                     (!c.duration || (c.duration->count() >= 1 &&
                                                      *c.duration <= relayops::kLongestDuration));
                          },
                          [](const relayops::HoldRelays& c) { return c.relays != 0; },
                          [](const relayops::ReleaseRelays& c) { return c.relays != 0; },
                          [](const relayops::LockRelays& c) {
                              return c.relays != 0 && relayops::ReasonError(c.reason).empty();
                          },
                          [](const relayops::UnlockRelays& c) { return c.relays != 0; },
                      },
                      command);
}

// Takes a command that was parsed from the input through a full round trip: it is written as a
// request line, parsed again with the same names, and compared with the first.
void CheckCommand(const relayops::Command& command, std::string_view text) {
    if (!TheExecutorTakesIt(command)) {
        Fail("a command the executor does not take", text);
    }
    std::string line = protocol::CommandRequestLine(command);
    if (!IsOneLine(line) || line.size() > protocol::kLongestRequestLine) {
        Fail("the command's request line is not one short line", text);
    }
    // The parser is given the line without its newline, which IsOneLine has just shown to be the
    // last character.
    line.pop_back();
    const protocol::ServiceRequestResult again = protocol::ParseServiceRequest(line, kNames);
    // The line was built from the command alone, so an id in the second reading could not have
    // come from a client.
    if (!again.request || again.request->kind != protocol::ServiceRequest::Kind::kCommand ||
        !(again.request->command == command) || !again.request->id_json.empty()) {
        Fail("the command's request line reads back as another", text);
    }
}

// The id goes back in the answer as the client sent it.
void CheckAnswer(const std::string& id_json, std::string_view text) {
    // The status is made up; its byte, 0x5A, is what the answer must still hold when it is read
    // back below.
    std::string line = protocol::AnswerLine({888, 0x5A, nullptr}, id_json);
    if (!IsOneLine(line)) {
        Fail("the answer is not one line", text);
    }
    line.pop_back();
    // Throws when the line is not JSON, and nothing here catches it, so that ends the run as a
    // failure too.
    const nlohmann::json answer = nlohmann::json::parse(line);
    // The ids are compared as JSON values, not as text. An empty id_json means there is none to
    // compare and must not reach the parser.
    if (!id_json.empty() && answer.at("id") != nlohmann::json::parse(id_json)) {
        Fail("the answer's id is not the request's", text);
    }
    const std::optional<protocol::ServiceLine> read = protocol::ParseServiceLine(line);
    if (!read || read->kind != protocol::ServiceLine::Kind::kAnswer || read->byte != 0x5A) {
        Fail("the answer does not read back", text);
    }
}

// The error text is compared whole after the trip through the line, so a character lost or changed
// on the way shows up.
void CheckError(const protocol::ServiceRequestResult& result, std::string_view text) {
    std::string line = protocol::ErrorLine(result.error, result.id_json);
    if (!IsOneLine(line)) {
        Fail("the error is not one line", text);
    }
    line.pop_back();
    const std::optional<protocol::ServiceLine> read = protocol::ParseServiceLine(line);
    if (!read || read->kind != protocol::ServiceLine::Kind::kError || read->error != result.error) {
        Fail("the error does not read back as itself", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A view of the raw bytes: they may hold zeros or newlines, and no terminator follows them.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const protocol::ServiceRequestResult result = protocol::ParseServiceRequest(text, kNames);
    // The two sides are equal in just the wrong cases: both true with a request and an error, both
    // false with neither.
    if (result.request.has_value() == !result.error.empty()) {
        Fail("a request and an error, or neither", text);
    }
    if (result.request) {
        // Requests of another kind hold no command to check, but their id still has to come back
        // in an answer.
        if (result.request->kind == protocol::ServiceRequest::Kind::kCommand) {
            CheckCommand(result.request->command, text);
        }
        CheckAnswer(result.request->id_json, text);
    } else {
        CheckError(result, text);
    }
    // What a client reads must never crash it either, whatever arrives.
    protocol::ParseServiceLine(text);
    return 0;
}
