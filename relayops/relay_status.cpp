/*
 * Renders a relay byte, with the relays' names and optional details, as one line of JSON or as
 * text for a reader. Both forms ask RelayIsOn for each relay, which tests the bit that RelayMask
 * gives. The functions keep no state and read no port: the caller passes in the byte it has. The
 * JSON uses ordered_json, so keys come out in the order they are inserted here.
 */
#include "relayops/relay_status.h"

#include <cassert>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace relayops {
namespace {

using Json = nlohmann::ordered_json;

// Index 0 is relay 1, so the loop runs over relay numbers and not over bits.
Json RelayList(std::uint8_t byte) {
    Json list = Json::array();
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        list.push_back(RelayIsOn(byte, relay));
    }
    return list;
}

// A nameless relay still takes its place as null; leaving it out would shift every later name to
// the wrong relay.
Json NameList(const RelayNames& names) {
    Json list = Json::array();
    for (const std::string& name : names) {
        list.push_back(name.empty() ? Json(nullptr) : Json(name));
    }
    return list;
}

std::string DetailText(const RelayDetail& detail) {
    std::string text;
    const auto add = [&text](const std::string& part) {
        text += (text.empty() ? "" : ", ") + part;
    };
    if (detail.on_left) {
        // Rounded up to whole seconds, so that a relay with time left never reads "off in 0 s": 1
        // ms gives 1, and 59001 ms gives 60.
        add("off in " + std::to_string((detail.on_left->count() + 999) / 1000) + " s");
    }
    if (detail.lock) {
        add("locked: " + *detail.lock);
    }
    if (detail.held_by) {
        add("held by " + *detail.held_by);
    }
    return text;
}

}  // namespace

std::uint8_t RelayMask(int relay) {
    // The range is the caller's to keep: relay 0 would shift by a negative count. Relay 3 gives 1
    // << 2, which is 4.
    assert(relay >= 1 && relay <= kRelayCount);
    return static_cast<std::uint8_t>(1u << (relay - 1));
}

bool RelayIsOn(std::uint8_t byte, int relay) {
    return (byte & RelayMask(relay)) != 0;
}

std::string RelaysJson(std::uint8_t byte) {
    return Json{{"byte", byte}, {"relays", RelayList(byte)}}.dump();
}

std::string StatusJson(std::int32_t port_address, std::uint8_t byte, const RelayNames& names,
                       const RelayDetails* details) {
    Json status{{"port", board::PortAddressName(port_address)},
                {"address", port_address},
                {"byte", byte},
                {"relays", RelayList(byte)},
                {"names", NameList(names)}};
    // Without details the three keys are absent altogether; with them each array has one entry per
    // relay, null where a value is missing.
    if (details != nullptr) {
        Json left = Json::array();
        Json locks = Json::array();
        Json holders = Json::array();
        for (const RelayDetail& detail : *details) {
            left.push_back(detail.on_left ? Json(detail.on_left->count()) : Json(nullptr));
            locks.push_back(detail.lock ? Json(*detail.lock) : Json(nullptr));
            holders.push_back(detail.held_by ? Json(*detail.held_by) : Json(nullptr));
        }
        status["on_left_ms"] = std::move(left);
        status["locks"] = std::move(locks);
        status["held_by"] = std::move(holders);
    }
    return status.dump();
}

std::string StatusText(std::int32_t port_address, std::uint8_t byte, const RelayNames& names,
                       const RelayDetails* details) {
    char header[64];
    // The buffer holds 63 characters and the fixed parts take 17, so a port name of up to 46 keeps
    // its line end.
    std::snprintf(header, sizeof header, "port %s, byte 0x%02X\n",
                  board::PortAddressName(port_address).c_str(), static_cast<unsigned>(byte));
    std::string text = header;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const std::string& name = names[static_cast<std::size_t>(relay - 1)];
        text += "relay " + std::to_string(relay);
        if (name.empty()) {
            text += RelayIsOn(byte, relay) ? " on" : " off";
        } else {
            // "on " as wide as "off", so that the names stand in one column.
            text += (RelayIsOn(byte, relay) ? " on  (" : " off (") + name + ")";
        }
        const std::string detail =
            details != nullptr ? DetailText((*details)[static_cast<std::size_t>(relay - 1)]) : "";
        text += detail.empty() ? "\n" : " [" + detail + "]\n";
    }
    return text;
}

}  // namespace relayops
