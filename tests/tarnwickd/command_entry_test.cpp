#include "tarnwickd/command_entry.h"

#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "recording_port.h"
#include "relayops/relay_status.h"

// The one way in for every door's commands: a changing command waits for its
// turn and is latched as the loop's work, its strobe a timer; a read is
// answered at once; the stop, a hang-up and a give-up time each end a
// waiting command without latching it; every latch reaches every listener.
namespace {

using namespace std::chrono_literals;
using relayops::RelaySwitch;
using relayops::SwitchRelays;
using tarnwickd::CommandEntry;
using tarnwickd::EventLoop;
using tarnwickd::Origin;
using tarnwickd::ServiceLog;
using tarnwickd::Submission;
using testsupport::PortCall;

class Listener : public relayops::LatchListener {
public:
    void Latched(const relayops::Latch& latch) override { latches.push_back(latch); }
    std::vector<relayops::Latch> latches;
};

// What came back for one submitted command, at once or later.
struct Answers {
    std::vector<Submission> got;
    CommandEntry::Answer Collect() {
        return [this](const Submission& submission) { got.push_back(submission); };
    }
};

class CommandEntryTest : public ::testing::Test {
protected:
    CommandEntryTest() {
        port.SetRegister(0x378, 0x00);
        entry.AddListener(first);
        entry.AddListener(second);
    }

    void Attach() {
        entry.Attach(executor);
        // The first latch sets up the control register and reads the board:
        // done here, so that each test sees only its own latches.
        Await(entry.Submit(relayops::SetByte{0x00}, service, nullptr));
        first.latches.clear();
        second.latches.clear();
        port.ClearCalls();
        text.str("");
    }

    // Turns the loop until `done`, a bounded number of turns.
    void TurnUntil(const std::function<bool()>& done) {
        for (int turn = 0; turn < 200 && !done(); ++turn) {
            loop.RunOnce(1s);
        }
        ASSERT_TRUE(done()) << "the loop stopped turning before it happened";
    }

    void Await(const CommandEntry::Submitted& submitted) {
        if (std::holds_alternative<CommandEntry::Ticket>(submitted)) {
            TurnUntil([this] { return !executor.LatchPending(); });
        }
    }

    std::vector<std::uint8_t> Afters() const {
        std::vector<std::uint8_t> afters;
        for (const relayops::Latch& latch : first.latches) {
            afters.push_back(latch.after);
        }
        return afters;
    }

    std::ostringstream text;
    ServiceLog log{text, false};
    testsupport::RecordingPort port;
    EventLoop loop;
    relayops::CommandExecutor executor{port, 0x378, relayops::CommandExecutor::Strobe::kByCaller};
    CommandEntry entry{loop, log};
    Listener first;
    Listener second;
    const Origin socket{"socket", "pid 812 uid 1000 gid 7"};
    const Origin other{"socket", "pid 900 uid 1000 gid 7"};
    const Origin mqtt{"mqtt", "the broker"};
    const Origin service{"service", "start"};
};

TEST_F(CommandEntryTest, ALatchIsAnsweredLoggedAndHeardOnlyOnceItsStrobeHasEnded) {
    Attach();
    Answers answers;
    const auto submitted =
        entry.Submit(SwitchRelays{RelaySwitch::kOn, 0x05}, socket, answers.Collect());
    ASSERT_TRUE(std::holds_alternative<CommandEntry::Ticket>(submitted));
    // Data, control read, strobe low: the strobe runs while the loop serves.
    ASSERT_EQ(port.calls().size(), 3U);
    EXPECT_EQ(port.calls()[0], testsupport::Write(0x378, 0x05));
    EXPECT_EQ(port.calls()[2].kind, PortCall::Kind::Write);
    EXPECT_EQ(port.calls()[2].value & 0x01, 0U) << "the strobe is not low";
    EXPECT_TRUE(answers.got.empty());
    EXPECT_TRUE(first.latches.empty());

    TurnUntil([&] { return !answers.got.empty(); });
    ASSERT_EQ(port.calls().size(), 4U);
    EXPECT_EQ(port.calls()[3].register_address, 0x37AU);
    EXPECT_EQ(port.calls()[3].value & 0x01, 1U) << "the strobe is not high again";
    ASSERT_EQ(answers.got.size(), 1U);
    EXPECT_FALSE(answers.got[0].refused);
    EXPECT_EQ(answers.got[0].execution.byte, 0x05);
    EXPECT_EQ(text.str(), "socket pid 812 uid 1000 gid 7: on 1 3: latched 0x05\n");
    ASSERT_EQ(first.latches.size(), 1U);
    EXPECT_EQ(first.latches, second.latches);
}

TEST_F(CommandEntryTest, AStatusIsAnsweredAtOnceDuringAStrobeWithoutTouchingThePort) {
    Attach();
    entry.Submit(SwitchRelays{RelaySwitch::kOn, 0x80}, socket, nullptr);
    entry.Submit(SwitchRelays{RelaySwitch::kOn, 0x01}, other, nullptr);
    const std::size_t accesses = port.calls().size();
    const auto status = entry.Submit(relayops::ReadStatus{}, mqtt, nullptr);
    ASSERT_TRUE(std::holds_alternative<Submission>(status));
    EXPECT_EQ(std::get<Submission>(status).execution.byte, 0x80);
    EXPECT_EQ(port.calls().size(), accesses) << "a status added an access to a running latch";
    EXPECT_EQ(text.str(), "") << "a read was logged";
}

TEST_F(CommandEntryTest, APulsesEndGoesBeforeCommandsQueuedDuringThePulse) {
    Attach();
    Answers pulse;
    entry.Submit(relayops::PulseRelay{1, 120ms}, socket, pulse.Collect());
    TurnUntil([&] { return !pulse.got.empty(); });
    // A backlog that outlasts the pulse: each latch takes a strobe time.
    Answers backlog;
    for (int relay = 2; relay <= 6; ++relay) {
        entry.Submit(SwitchRelays{RelaySwitch::kOn, relayops::RelayMask(relay)},
                     {"socket", "client " + std::to_string(relay)}, backlog.Collect());
    }
    TurnUntil([&] { return backlog.got.size() == 5; });
    // The end of the pulse is latched within the backlog, not after it.
    const std::vector<std::uint8_t> afters = Afters();
    ASSERT_EQ(afters.size(), 7U);
    EXPECT_EQ(afters[0], 0x01);
    EXPECT_EQ(afters.back(), 0x3E) << "the pulse's end waited for the whole backlog";
    EXPECT_NE(text.str().find("end of the pulse on relay 1"), std::string::npos);
}

TEST_F(CommandEntryTest, DoorsAndCallersTakeTurnsAndEachCallerKeepsItsOrder) {
    Attach();
    entry.Submit(relayops::SetByte{0x00}, service, nullptr);  // holds the others back
    const std::vector<std::pair<Origin, std::uint8_t>> sent = {
        {socket, 0x01}, {socket, 0x02}, {socket, 0x03}, {other, 0x10}, {mqtt, 0x20}, {mqtt, 0x21},
    };
    for (const auto& [origin, byte] : sent) {
        entry.Submit(relayops::SetByte{byte}, origin, nullptr);
    }
    TurnUntil([&] { return first.latches.size() == 7; });
    // Rounds of the doors (socket, mqtt); within the socket its callers in turn.
    EXPECT_EQ(Afters(), (std::vector<std::uint8_t>{0x00, 0x01, 0x20, 0x10, 0x21, 0x02, 0x03}));
}

TEST_F(CommandEntryTest, AWaitingCommandEndsUnlatchedWhenItsCallerGoesOrItsWaitPasses) {
    Attach();
    entry.Submit(relayops::SetByte{0x00}, service, nullptr);
    Answers withdrawn;
    const auto ticket = std::get<CommandEntry::Ticket>(
        entry.Submit(SwitchRelays{RelaySwitch::kOn, 0x02}, socket, withdrawn.Collect()));
    Answers expired;
    CommandEntry::Wait wait;
    wait.give_up_at = CommandEntry::Clock::now();
    entry.Submit(SwitchRelays{RelaySwitch::kOn, 0x04}, other, expired.Collect(), wait);
    entry.Withdraw(ticket);
    TurnUntil([&] { return !expired.got.empty() && !executor.LatchPending(); });
    loop.RunOnce(0ms);

    EXPECT_TRUE(withdrawn.got.empty()) << "a withdrawn command was answered";
    ASSERT_TRUE(expired.got[0].refused);
    EXPECT_NE(expired.got[0].refused->find("its turn did not come"), std::string::npos);
    EXPECT_EQ(Afters(), (std::vector<std::uint8_t>{0x00})) << "a dropped command was latched";
    EXPECT_NE(text.str().find("socket pid 812 uid 1000 gid 7: on 2: dropped, its client hung up"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("socket pid 900 uid 1000 gid 7: on 3: refused, dropped unlatched"),
              std::string::npos)
        << text.str();
}

TEST_F(CommandEntryTest, AWaitingCommandHearsItsPlaceAsItMovesUp) {
    Attach();
    entry.Submit(relayops::SetByte{0x00}, service, nullptr);
    entry.Submit(relayops::SetByte{0x01}, socket, nullptr);
    std::vector<std::size_t> places;
    CommandEntry::Wait wait;
    wait.tell_place = [&](std::size_t place) { places.push_back(place); };
    Answers answers;
    entry.Submit(relayops::SetByte{0x02}, other, answers.Collect(), wait);
    TurnUntil([&] { return !answers.got.empty(); });
    EXPECT_EQ(places, (std::vector<std::size_t>{2, 1}));
}

// A door that hears a place may drop its client, and with it commands that
// wait: one withdrawn so in the middle of the telling is not told, nor latched.
TEST_F(CommandEntryTest, ACommandWithdrawnWhileThePlacesAreToldIsNeitherToldNorLatched) {
    Attach();
    entry.Submit(relayops::SetByte{0x00}, service, nullptr);
    entry.Submit(relayops::SetByte{0x01}, socket, nullptr);
    std::vector<std::string> told;
    CommandEntry::Wait withdrawn_wait;
    withdrawn_wait.tell_place = [&](std::size_t place) {
        told.push_back("withdrawn at " + std::to_string(place));
    };
    const auto withdrawn = std::get<CommandEntry::Ticket>(
        entry.Submit(relayops::SetByte{0x02}, other, nullptr, withdrawn_wait));
    CommandEntry::Wait dropping_wait;
    dropping_wait.tell_place = [&](std::size_t place) {
        told.push_back("dropping at " + std::to_string(place));
        if (place == 1) {
            entry.Withdraw(withdrawn);
        }
    };
    // In turn after the first socket command, before the other socket client.
    entry.Submit(relayops::SetByte{0x03}, mqtt, nullptr, dropping_wait);
    told.clear();
    TurnUntil([&] { return first.latches.size() == 3 && !executor.LatchPending(); });
    loop.RunOnce(0ms);
    EXPECT_EQ(told, (std::vector<std::string>{"dropping at 1"}));
    EXPECT_EQ(Afters(), (std::vector<std::uint8_t>{0x00, 0x01, 0x03}));
}

TEST_F(CommandEntryTest, TheStopRefusesWhatWaitsFinishesTheRunningLatchAndEndsThePulses) {
    Attach();
    Answers pulse;
    entry.Submit(relayops::PulseRelay{3, 20s}, socket, pulse.Collect());
    Answers waiting;
    entry.Submit(SwitchRelays{RelaySwitch::kOn, 0x01}, other, waiting.Collect());

    entry.StopTaking();
    ASSERT_EQ(waiting.got.size(), 1U);
    EXPECT_EQ(waiting.got[0].refused, "tarnwickd is stopping");
    entry.Finish();
    ASSERT_EQ(pulse.got.size(), 1U) << "the latch that ran was not answered";
    EXPECT_FALSE(executor.LatchPending());
    EXPECT_EQ(Afters(), (std::vector<std::uint8_t>{0x04, 0x00}));
    EXPECT_FALSE(entry.Pulsing(3));
}

TEST_F(CommandEntryTest, RefusedAtOnceBeforeThePortAndOnceTheStopBeganWithoutTouchingTheBoard) {
    struct Case {
        const char* name;
        bool attach;
        bool stop;
        const char* reason;
    };
    for (const Case& c : {Case{"no port yet", false, false, "the parallel port is not bound yet"},
                          Case{"stopping", true, true, "tarnwickd is stopping"}}) {
        SCOPED_TRACE(c.name);
        CommandEntry entry_under_test{loop, log};
        entry_under_test.AddListener(first);
        if (c.attach) {
            entry_under_test.Attach(executor);
        }
        if (c.stop) {
            entry_under_test.StopTaking();
        }
        port.ClearCalls();
        const auto submitted =
            entry_under_test.Submit(relayops::PulseRelay{2, 20s}, socket, nullptr);
        ASSERT_TRUE(std::holds_alternative<Submission>(submitted));
        ASSERT_TRUE(std::get<Submission>(submitted).refused);
        EXPECT_EQ(*std::get<Submission>(submitted).refused, c.reason);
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
