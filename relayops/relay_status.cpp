#include "relayops/relay_status.h"

#include <cassert>
#include <cstdio>

namespace relayops {
namespace {

std::string RelayList(std::uint8_t byte) {
    std::string list = "[";
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        list += relay == 1 ? "" : ", ";
        list += RelayIsOn(byte, relay) ? "true" : "false";
    }
    return list + "]";
}

}  // namespace

std::uint8_t RelayMask(int relay) {
    assert(relay >= 1 && relay <= kRelayCount);
    return static_cast<std::uint8_t>(1u << (relay - 1));
}

bool RelayIsOn(std::uint8_t byte, int relay) {
    return (byte & RelayMask(relay)) != 0;
}

std::string RelaysJson(std::uint8_t byte) {
    return "{\"byte\": " + std::to_string(byte) + ", \"relays\": " + RelayList(byte) + "}";
}

std::string StatusJson(std::int32_t base, std::uint8_t byte) {
    return "{\"port\": \"" + board::PortAddressName(base) +
           "\", \"address\": " + std::to_string(base) + ", \"byte\": " + std::to_string(byte) +
           ", \"relays\": " + RelayList(byte) + "}";
}

std::string StatusText(std::int32_t base, std::uint8_t byte) {
    char header[64];
    std::snprintf(header, sizeof header, "port %s, byte 0x%02X\n",
                  board::PortAddressName(base).c_str(), static_cast<unsigned>(byte));
    std::string text = header;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        text += "relay " + std::to_string(relay) + (RelayIsOn(byte, relay) ? " on\n" : " off\n");
    }
    return text;
}

}  // namespace relayops
