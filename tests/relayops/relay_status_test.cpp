/*
 * Pins down how a relay byte is shown as JSON and as text, with the port's name and the relays'
 * names around it. The tests compare complete strings, so a change in key order, spacing or line
 * ends fails them.
 */
#include "relayops/relay_status.h"

#include <gtest/gtest.h>

namespace {

TEST(RelayStatusTest, RelayNIsDataBitNMinusOne) {
    EXPECT_TRUE(relayops::RelayIsOn(0x01, 1));
    EXPECT_FALSE(relayops::RelayIsOn(0x01, 2));
    EXPECT_TRUE(relayops::RelayIsOn(0x80, 8));
    // 0x7F has the lower seven bits set, so relay 8 is the one relay that is off.
    EXPECT_FALSE(relayops::RelayIsOn(0x7F, 8));
}

TEST(RelayStatusTest, PortNameIsWrittenAsTheWindowWritesIt) {
    EXPECT_EQ(board::PortAddressName(888), "$378");
    EXPECT_EQ(board::PortAddressName(956), "$3BC");
}

TEST(RelayStatusTest, RelaysJsonListsRelayOneFirst) {
    // 5 is 0x01 | 0x04, relays 1 and 3; the list starts with the lowest bit.
    EXPECT_EQ(relayops::RelaysJson(5),
              R"({"byte":5,"relays":[true,false,true,false,false,false,false,false]})");
    EXPECT_EQ(relayops::RelaysJson(0x80),
              R"({"byte":128,"relays":[false,false,false,false,false,false,false,true]})");
}

relayops::RelayNames SomeNames() {
    relayops::RelayNames names;
    names[2] = "Bench PSU";
    // The literal is split because a hex escape takes in every hex digit that follows, and the "f"
    // of "fter" is one.
    names[7] =
        "L\xc3\xbc"
        "fter";
    return names;
}

TEST(RelayStatusTest, StatusJsonPutsThePortBeforeTheRelaysAndTheNamesLast) {
    EXPECT_EQ(relayops::StatusJson(632, 0xFF, {}),
              R"({"port":"$278","address":632,"byte":255,)"
              R"("relays":[true,true,true,true,true,true,true,true],)"
              R"("names":[null,null,null,null,null,null,null,null]})");
    // The name's UTF-8 bytes appear unescaped, and relays without a name are null.
    EXPECT_EQ(relayops::StatusJson(888, 0x04, SomeNames()),
              R"({"port":"$378","address":888,"byte":4,)"
              R"("relays":[false,false,true,false,false,false,false,false],)"
              "\"names\":[null,null,\"Bench PSU\",null,null,null,null,\"L\xc3\xbc"
              "fter\"]}");
}

TEST(RelayStatusTest, StatusTextHasAHeaderThenOneLinePerRelay) {
    EXPECT_EQ(relayops::StatusText(956, 0x84, {}),
              "port $3BC, byte 0x84\n"
              "relay 1 off\nrelay 2 off\nrelay 3 on\nrelay 4 off\n"
              "relay 5 off\nrelay 6 off\nrelay 7 off\nrelay 8 on\n");
    // The names stand in one column, whether the relay is on or off.
    EXPECT_EQ(relayops::StatusText(956, 0x04, SomeNames()),
              "port $3BC, byte 0x04\n"
              "relay 1 off\nrelay 2 off\nrelay 3 on  (Bench PSU)\nrelay 4 off\n"
              "relay 5 off\nrelay 6 off\nrelay 7 off\nrelay 8 off (L\xc3\xbc"
              "fter)\n");
}

}  // namespace
