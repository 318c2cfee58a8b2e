/*
 * Turns the JSON status text of the HTTP door into a RemoteStatus, and takes the message out of an
 * error body. A status is read twice: as a JSON object, and rewritten as a control socket line for
 * the protocol's own parser. The byte and the address are required; names, groups and cycle
 * lengths that are absent or of the wrong shape keep their defaults.
 */
#include "ctl/remote_status.h"

#include <nlohmann/json.hpp>
#include <string>

#include "protocol/service_protocol.h"

namespace ctl {
namespace {

using Json = nlohmann::json;

}  // namespace

std::optional<RemoteStatus> ParseRemoteStatus(std::string_view json) {
    // With exceptions off, malformed text gives a discarded value, which is no object and so fails
    // the next test.
    const Json object = Json::parse(json, nullptr, false);
    // JSON may start with blanks, but the rewrite below cuts off exactly one character, so that
    // one must be the brace: {"byte":5} becomes {"ok":true,"byte":5}.
    if (!object.is_object() || json.empty() || json.front() != '{') {
        return std::nullopt;
    }
    // The door's status is the control socket's answer without "ok": read
    // as one, the byte and the details mean what they mean there.
    const std::string as_answer = "{\"ok\":true," + std::string(json.substr(1));
    const std::optional<protocol::ServiceLine> line = protocol::ParseServiceLine(as_answer);
    if (!line || line->kind != protocol::ServiceLine::Kind::kAnswer || !object.contains("byte")) {
        return std::nullopt;
    }
    RemoteStatus status;
    status.byte = line->byte;
    status.details = line->details;
    status.pulse_left = line->pulse_left;
    const auto address = object.find("address");
    if (address == object.end() || !address->is_number_integer()) {
        return std::nullopt;
    }
    status.port_address = address->get<std::int32_t>();
    const auto names = object.find("names");
    // The names go by position, so a list of another length is ignored whole, while an entry that
    // is no string leaves just its own relay unnamed.
    if (names != object.end() && names->is_array() && names->size() == status.names.size()) {
        for (std::size_t relay = 0; relay < status.names.size(); ++relay) {
            if ((*names)[relay].is_string()) {
                status.names[relay] = (*names)[relay].get<std::string>();
            }
        }
    }
    const auto groups = object.find("groups");
    if (groups != object.end() && groups->is_array()) {
        for (const Json& group : *groups) {
            // On a value that is no object, find returns end(), so its type can be tested
            // afterwards.
            const auto name = group.find("name");
            const auto relays = group.find("relays");
            if (!group.is_object() || name == group.end() || !name->is_string() ||
                relays == group.end() || !relays->is_array()) {
                continue;
            }
            relayops::RelayGroup read{name->get<std::string>(), 0};
            for (const Json& relay : *relays) {
                if (relay.is_number_integer() && relay.get<int>() >= 1 &&
                    relay.get<int>() <= relayops::kRelayCount) {
                    read.relays |= relayops::RelayMask(relay.get<int>());
                }
            }
            // A group left without a relay is dropped.
            if (read.relays != 0) {
                status.groups.push_back(std::move(read));
            }
        }
    }
    const auto cycles = object.find("cycle_lengths_ms");
    if (cycles != object.end() && cycles->is_array() &&
        cycles->size() == status.cycle_lengths.size()) {
        for (std::size_t relay = 0; relay < status.cycle_lengths.size(); ++relay) {
            // A negative or fractional length is not unsigned and leaves the relay at zero, which
            // stands for "not told".
            if ((*cycles)[relay].is_number_unsigned()) {
                status.cycle_lengths[relay] =
                    std::chrono::milliseconds((*cycles)[relay].get<std::int64_t>());
            }
        }
    }
    return status;
}

std::string ErrorOfAnswer(std::string_view json) {
    const Json object = Json::parse(json, nullptr, false);
    if (!object.is_object()) {
        return {};
    }
    const auto error = object.find("error");
    return error != object.end() && error->is_string() ? error->get<std::string>() : std::string();
}

}  // namespace ctl
