#include "tarnwickd/command_entry.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_port.h"

// The one way in for every door's commands: refused once the stop began or
// before the port, logged once with the origin, every latch to every listener.
namespace {

using namespace std::chrono_literals;
using tarnwickd::CommandEntry;
using tarnwickd::Origin;
using tarnwickd::ServiceLog;

class Listener : public relayops::LatchListener {
public:
    void Latched(const relayops::Latch& latch) override { latches.push_back(latch); }
    std::vector<relayops::Latch> latches;
};

class CommandEntryTest : public ::testing::Test {
protected:
    CommandEntryTest() {
        port.SetRegister(0x378, 0x00);
        entry.AddListener(first);
        entry.AddListener(second);
    }

    std::ostringstream text;
    ServiceLog log{text, false};
    testsupport::RecordingPort port;
    relayops::CommandExecutor executor{port, 0x378};
    CommandEntry entry{log};
    Listener first;
    Listener second;
    const Origin socket{"socket", "pid 812 uid 1000 gid 7"};
};

TEST_F(CommandEntryTest, ACommandIsCarriedOutLoggedWithItsOriginAndHeardByEveryListener) {
    entry.Attach(executor);
    const auto submitted =
        entry.Submit(relayops::SwitchRelays{relayops::RelaySwitch::kOn, 0x05}, socket);
    ASSERT_FALSE(submitted.refused);
    EXPECT_EQ(submitted.execution.byte, 0x05);
    EXPECT_EQ(entry.RelayByte(), 0x05);
    EXPECT_EQ(text.str(), "socket pid 812 uid 1000 gid 7: on 1 3: latched 0x05\n");
    ASSERT_EQ(first.latches.size(), 1U);
    EXPECT_EQ(first.latches, second.latches);
    EXPECT_EQ(first.latches[0].after, 0x05);
}

TEST_F(CommandEntryTest, APulseSaysItsTimeLeftAndAReadIsNotLogged) {
    entry.Attach(executor);
    const auto pulse = entry.Submit(relayops::PulseRelay{2, 700ms}, {"http", "user ann"});
    EXPECT_EQ(pulse.pulse_left, 700ms);
    EXPECT_TRUE(entry.Pulsing(2));
    const std::string after_pulse = text.str();
    entry.Submit(relayops::ReadStatus{}, socket);
    EXPECT_EQ(text.str(), after_pulse);
}

TEST_F(CommandEntryTest, RefusedBeforeThePortAndOnceTheStopBeganWithoutTouchingTheBoard) {
    struct Case {
        const char* name;
        bool attach;
        bool stop;
        const char* reason;
    };
    for (const Case& c : {Case{"no port yet", false, false, "the parallel port is not bound yet"},
                          Case{"stopping", true, true, "tarnwickd is stopping"}}) {
        SCOPED_TRACE(c.name);
        CommandEntry entry_under_test{log};
        entry_under_test.AddListener(first);
        if (c.attach) {
            entry_under_test.Attach(executor);
        }
        if (c.stop) {
            entry_under_test.StopTaking();
        }
        port.ClearCalls();
        const auto submitted = entry_under_test.Submit(relayops::PulseRelay{2, 20s}, socket);
        ASSERT_TRUE(submitted.refused);
        EXPECT_EQ(*submitted.refused, c.reason);
        EXPECT_TRUE(port.calls().empty()) << "a refused command reached the port";
        EXPECT_FALSE(entry_under_test.Pulsing(2));
        EXPECT_TRUE(first.latches.empty());
    }
    EXPECT_NE(text.str().find("socket pid 812 uid 1000 gid 7: pulse 2 20000ms: refused, "
                              "tarnwickd is stopping"),
              std::string::npos)
        << text.str();
}

}  // namespace
