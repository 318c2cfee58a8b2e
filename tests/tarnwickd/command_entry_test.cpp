/*
 * Drives a CommandEntry over a real event loop and executor, with a recording port in place of the
 * hardware. A test submits commands under different origins, turns the loop until the answers or
 * latches it needs have come, and then compares port accesses, latched bytes, answers and log
 * text. Submit returns either a Submission, which is the answer itself, or a Ticket, after which
 * the answer comes through the callback. Tests that need a queue first submit a command whose
 * strobe is still running, because nothing behind it can latch before the loop turns. Relay n is
 * bit n - 1 in the masks and bytes.
 */
#include "tarnwickd/command_entry.h"

#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "recording_port.h"
#include "relayops/relay_status.h"
#include "tarnwickd/history_entry.h"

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
    // Keeps a copy of each latch in the order heard, so that tests can compare whole sequences and
    // the two listeners with each other.
    void Latched(const relayops::Latch& latch) override { latches.push_back(latch); }
    std::vector<relayops::Latch> latches;
};

// What came back for one submitted command, at once or later.
struct Answers {
    std::vector<Submission> got;
    // The callback holds a pointer to this object, so the Answers must outlive the command it was
    // handed to.
    CommandEntry::Answer Collect() {
        return [this](const Submission& submission) { got.push_back(submission); };
    }
};

class CommandEntryTest : public ::testing::Test {
protected:
    // The board starts with all bits clear. Both listeners are added here, but the executor is
    // not, so that a test can also look at an entry that has no port yet.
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
        // Latches, port accesses and log text of the setup are dropped together; the tests count
        // them from zero and compare the log as a whole.
        first.latches.clear();
        second.latches.clear();
        port.ClearCalls();
        text.str("");
    }

    // Turns the loop until `done`, a bounded number of turns.
    void TurnUntil(const std::function<bool()>& done) {
        // At most 200 turns of up to 1 s each, so a condition that never comes true fails the test
        // instead of hanging it.
        for (int turn = 0; turn < 200 && !done(); ++turn) {
            loop.RunOnce(1s);
        }
        // A fatal assertion in a helper returns from the helper only; the test that called it runs
        // on.
        ASSERT_TRUE(done()) << "the loop stopped turning before it happened";
    }

    // A Submission means that the command is already answered and there is nothing to wait for.
    // With a Ticket the loop turns until the executor has no latch under way.
    void Await(const CommandEntry::Submitted& submitted) {
        if (std::holds_alternative<CommandEntry::Ticket>(submitted)) {
            TurnUntil([this] { return !executor.LatchPending(); });
        }
    }

    // Reads the first listener alone and reduces its latches to the byte each one left on the
    // board.
    std::vector<std::uint8_t> Afters() const {
        std::vector<std::uint8_t> afters;
        for (const relayops::Latch& latch : first.latches) {
            afters.push_back(latch.after);
        }
        return afters;
    }

    // Members are built in this order and destroyed in reverse: the log needs its text, the
    // executor its port, and the entry its loop and log, so each stands after what it refers to.
    std::ostringstream text;
    ServiceLog log{text, false};
    testsupport::RecordingPort port;
    EventLoop loop;
    // With this setting the executor leaves the strobe's end to its caller, which is why a latch
    // can still be running after Submit has returned.
    relayops::CommandExecutor executor{port, 0x378, relayops::CommandExecutor::Strobe::kByCaller};
    CommandEntry entry{loop, log};
    Listener first;
    Listener second;
    // The first two origins share a door and differ in their caller, while the third has a door of
    // its own; the tests of turns and of holds depend on that difference.
    const Origin socket{"socket", "pid 812 uid 1000 gid 7"};
    const Origin other{"socket", "pid 900 uid 1000 gid 7"};
    const Origin mqtt{"mqtt", "the broker"};
    const Origin service{"service", "start"};
};

TEST_F(CommandEntryTest, ALatchIsAnsweredLoggedAndHeardOnlyOnceItsStrobeHasEnded) {
    Attach();
    Answers answers;
    // The mask 0x05 is bits 0 and 2, the relays 1 and 3 that the log line names.
    const auto submitted =
        entry.Submit(SwitchRelays{RelaySwitch::kOn, 0x05}, socket, answers.Collect());
    ASSERT_TRUE(std::holds_alternative<CommandEntry::Ticket>(submitted));
    // Data, control read, strobe low: the strobe runs while the loop serves.
    ASSERT_EQ(port.calls().size(), 3U);
    EXPECT_EQ(port.calls()[0], testsupport::Write(0x378, 0x05));
    EXPECT_EQ(port.calls()[2].kind, PortCall::Kind::Write);
    EXPECT_EQ(port.calls()[2].value & 0x01, 0U) << "the strobe is not low";
    // The loop has not turned since Submit, so neither the callback nor the listeners may have
    // been called yet.
    EXPECT_TRUE(answers.got.empty());
    EXPECT_TRUE(first.latches.empty());

    TurnUntil([&] { return !answers.got.empty(); });
    ASSERT_EQ(port.calls().size(), 4U);
    // 0x37A is the control register, two above the data register at 0x378. This fourth access is
    // the one that ends the strobe.
    EXPECT_EQ(port.calls()[3].register_address, 0x37AU);
    EXPECT_EQ(port.calls()[3].value & 0x01, 1U) << "the strobe is not high again";
    ASSERT_EQ(answers.got.size(), 1U);
    EXPECT_FALSE(answers.got[0].refused);
    EXPECT_EQ(answers.got[0].execution.byte, 0x05);
    // The whole text is compared, so this also shows that the latch was logged once and that the
    // setup left nothing behind.
    EXPECT_EQ(text.str(), "socket pid 812 uid 1000 gid 7: on 1 3: latched 0x05\n");
    ASSERT_EQ(first.latches.size(), 1U);
    EXPECT_EQ(first.latches, second.latches);
}

TEST_F(CommandEntryTest, AStatusIsAnsweredAtOnceDuringAStrobeWithoutTouchingThePort) {
    Attach();
    entry.Submit(SwitchRelays{RelaySwitch::kOn, 0x80}, socket, nullptr);
    // The first command is already in its strobe, so this one has to wait and must not show in the
    // status.
    entry.Submit(SwitchRelays{RelaySwitch::kOn, 0x01}, other, nullptr);
    const std::size_t accesses = port.calls().size();
    const auto status = entry.Submit(relayops::ReadStatus{}, mqtt, nullptr);
    ASSERT_TRUE(std::holds_alternative<Submission>(status));
    // The byte is that of the running latch; with the waiting command counted in it would be 0x81.
    EXPECT_EQ(std::get<Submission>(status).execution.byte, 0x80);
    EXPECT_EQ(port.calls().size(), accesses) << "a status added an access to a running latch";
    EXPECT_EQ(text.str(), "") << "a read was logged";
}

TEST_F(CommandEntryTest, APulsesEndGoesBeforeCommandsQueuedDuringThePulse) {
    Attach();
    Answers pulse;
    entry.Submit(relayops::PulseRelay{1, 120ms}, socket, pulse.Collect());
    // The pulse is answered when its first latch is done, long before its end, so the backlog is
    // queued while relay 1 is still on.
    TurnUntil([&] { return !pulse.got.empty(); });
    // A backlog that outlasts the pulse: each latch takes a strobe time.
    Answers backlog;
    for (int relay = 2; relay <= 6; ++relay) {
        // Each command comes from a caller of its own, and the masks run from 0x02 for relay 2 to
        // 0x20 for relay 6.
        entry.Submit(SwitchRelays{RelaySwitch::kOn, relayops::RelayMask(relay)},
                     {"socket", "client " + std::to_string(relay)}, backlog.Collect());
    }
    TurnUntil([&] { return backlog.got.size() == 5; });
    // The end of the pulse is latched within the backlog, not after it.
    const std::vector<std::uint8_t> afters = Afters();
    // Seven latches are the start of the pulse, the five of the backlog and the pulse's end. Had
    // the end waited for the backlog, the turns would have stopped after six, with relay 1 still
    // on and 0x3F on the board.
    ASSERT_EQ(afters.size(), 7U);
    EXPECT_EQ(afters[0], 0x01);
    // 0x02 + 0x04 + 0x08 + 0x10 + 0x20 = 0x3E: the backlog's relays are on and relay 1 is off.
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
    // Seven are the service's latch and the six that were sent.
    TurnUntil([&] { return first.latches.size() == 7; });
    // Rounds of the doors (socket, mqtt); within the socket its callers in turn.
    EXPECT_EQ(Afters(), (std::vector<std::uint8_t>{0x00, 0x01, 0x20, 0x10, 0x21, 0x02, 0x03}));
}

TEST_F(CommandEntryTest, AWaitingCommandEndsUnlatchedWhenItsCallerGoesOrItsWaitPasses) {
    Attach();
    // This latch keeps the board busy, so that the next two commands are still waiting when they
    // are withdrawn or expire.
    entry.Submit(relayops::SetByte{0x00}, service, nullptr);
    Answers withdrawn;
    // std::get throws if the command was answered at once, so the test goes on only with a ticket
    // it can withdraw.
    const auto ticket = std::get<CommandEntry::Ticket>(
        entry.Submit(SwitchRelays{RelaySwitch::kOn, 0x02}, socket, withdrawn.Collect()));
    Answers expired;
    CommandEntry::Wait wait;
    // The time to give up has come by the loop's first turn, before the running latch has made
    // room.
    wait.give_up_at = CommandEntry::Clock::now();
    entry.Submit(SwitchRelays{RelaySwitch::kOn, 0x04}, other, expired.Collect(), wait);
    entry.Withdraw(ticket);
    TurnUntil([&] { return !expired.got.empty() && !executor.LatchPending(); });
    // One more turn without waiting handles what is already due before the checks.
    loop.RunOnce(0ms);

    // The two ways out differ: a withdrawn caller is gone and hears nothing, while an expired
    // command is answered with a refusal. Both leave a line in the log.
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
    // This command is first in the queue, so the one submitted after it starts at place 2.
    entry.Submit(relayops::SetByte{0x01}, socket, nullptr);
    std::vector<std::size_t> places;
    CommandEntry::Wait wait;
    wait.tell_place = [&](std::size_t place) { places.push_back(place); };
    Answers answers;
    entry.Submit(relayops::SetByte{0x02}, other, answers.Collect(), wait);
    TurnUntil([&] { return !answers.got.empty(); });
    // Places count from 1 and leave out the latch that is running. The command hears 2 behind the
    // socket's 0x01, and 1 once that one has left the queue.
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
    // Submitted before the mqtt command but due after it, since the same door's first command goes
    // ahead of it and the doors then alternate.
    const auto withdrawn = std::get<CommandEntry::Ticket>(
        entry.Submit(relayops::SetByte{0x02}, other, nullptr, withdrawn_wait));
    CommandEntry::Wait dropping_wait;
    dropping_wait.tell_place = [&](std::size_t place) {
        told.push_back("dropping at " + std::to_string(place));
        if (place == 1) {
            // The withdrawal happens inside the entry's own call, while the places are still being
            // told, so the entry must cope with its queue changing under it.
            entry.Withdraw(withdrawn);
        }
    };
    // In turn after the first socket command, before the other socket client.
    entry.Submit(relayops::SetByte{0x03}, mqtt, nullptr, dropping_wait);
    // Drops the places told while the queue was being filled; what counts is the round that
    // follows when 0x01 leaves the queue.
    told.clear();
    TurnUntil([&] { return first.latches.size() == 3 && !executor.LatchPending(); });
    loop.RunOnce(0ms);
    // When 0x01 starts, the mqtt command hears place 1 and withdraws the other one, which would
    // otherwise have heard place 2 in the same round.
    EXPECT_EQ(told, (std::vector<std::string>{"dropping at 1"}));
    EXPECT_EQ(Afters(), (std::vector<std::uint8_t>{0x00, 0x01, 0x03}));
}

TEST_F(CommandEntryTest, TheStopRefusesWhatWaitsFinishesTheRunningLatchAndEndsThePulses) {
    Attach();
    Answers pulse;
    // At 20 s the pulse cannot end by itself during the test, so a latch that switches relay 3 off
    // again must come from the stop.
    entry.Submit(relayops::PulseRelay{3, 20s}, socket, pulse.Collect());
    Answers waiting;
    entry.Submit(SwitchRelays{RelaySwitch::kOn, 0x01}, other, waiting.Collect());

    entry.StopTaking();
    // No turn of the loop lies between the stop and this check: StopTaking itself answers what
    // waits.
    ASSERT_EQ(waiting.got.size(), 1U);
    EXPECT_EQ(waiting.got[0].refused, "tarnwickd is stopping");
    // Finish completes the running strobe and ends the pulse before it returns, without the test
    // turning the loop.
    entry.Finish();
    ASSERT_EQ(pulse.got.size(), 1U) << "the latch that ran was not answered";
    EXPECT_FALSE(executor.LatchPending());
    // Relay 3 goes on with 0x04 and off with 0x00; the refused 0x01 is in neither byte.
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
        // Each case has an entry of its own, but the loop, the log, the port and the first
        // listener are the fixture's, whose own entry stays unattached here.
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
        // The refusal has to be the return value, as no callback was given that could bring it
        // later.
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

// What the record listeners hear: one entry per command, with the board
// before and after, and the service's own timed work.
class Records : public tarnwickd::RecordListener {
public:
    // Entries are copied in the order they are recorded; unlike Latched, this is called for
    // refused commands too.
    void Recorded(const tarnwickd::HistoryEntry& entry) override { entries.push_back(entry); }
    std::vector<tarnwickd::HistoryEntry> entries;
};

// Takes the origin by value, so the fixture's constant origins stay as they are. The relays are a
// mask, and the default 0xFF allows all eight.
Origin WithRole(Origin origin, tarnwickd::Role role, std::uint8_t relays = 0xFF) {
    origin.role = role;
    origin.relays = relays;
    return origin;
}

TEST_F(CommandEntryTest, ACommandOutsideItsCallersRoleIsRefusedRecordedAndLatchesNothing) {
    using tarnwickd::Role;
    struct Case {
        const char* what;
        relayops::Command command;
        Origin origin;
        const char* reason;
    };
    // A reason names just the relays outside the caller's mask. Switching 0x06 with 0x03 allowed
    // leaves 0x04, relay 3; the whole byte leaves 0xFC, relays 3 to 8. An operator with all relays
    // still may not lock.
    const Case cases[] = {
        {"a viewer's switch", SwitchRelays{RelaySwitch::kOn, 0x01}, WithRole(socket, Role::kViewer),
         "switching needs the operator role, and pid 812 uid 1000 gid 7 is a viewer"},
        {"an operator outside its relays", SwitchRelays{RelaySwitch::kOn, 0x06},
         WithRole(socket, Role::kOperator, 0x03),
         "pid 812 uid 1000 gid 7 may switch relays 1, 2 only, not relay 3"},
        {"an operator's whole byte, with some relays", relayops::SwitchAll{false},
         WithRole(socket, Role::kOperator, 0x03),
         "pid 812 uid 1000 gid 7 may switch relays 1, 2 only, not relays 3, 4, 5, 6, 7, 8"},
        {"an operator's lock", relayops::LockRelays{0x01, "kept off"},
         WithRole(socket, Role::kOperator),
         "a lock or an unlock needs the admin role, and pid 812 uid 1000 gid 7 is an operator"},
    };
    Attach();
    Records records;
    entry.AddRecordListener(records);
    for (const Case& c : cases) {
        records.entries.clear();
        const auto submitted = entry.Submit(c.command, c.origin, nullptr);
        ASSERT_TRUE(std::holds_alternative<Submission>(submitted)) << c.what;
        const Submission& answer = std::get<Submission>(submitted);
        EXPECT_TRUE(answer.forbidden) << c.what;
        EXPECT_EQ(answer.refused.value_or(""), c.reason) << c.what;
        // The records are cleared before each case, so a single entry here means that the refusal
        // was recorded once.
        ASSERT_EQ(records.entries.size(), 1U) << c.what;
        EXPECT_EQ(records.entries[0].outcome, tarnwickd::Outcome::kForbidden) << c.what;
        EXPECT_EQ(records.entries[0].refused_by, "role") << c.what;
    }
    EXPECT_TRUE(port.calls().empty()) << "a forbidden command touched the port";
    EXPECT_TRUE(first.latches.empty());
    // Index 0 is relay 1, the one the refused lock was meant for; no reason means that the lock
    // did not take hold.
    EXPECT_TRUE(executor.RunTimeLockReasons()[0] == std::nullopt);
}

TEST_F(CommandEntryTest, OnlyAnAdminEndsAnotherCallersHold) {
    using tarnwickd::Role;
    Attach();
    Answers held;
    entry.Submit(relayops::HoldRelays{0x04, true, std::nullopt}, other, held.Collect());
    TurnUntil([&] { return !held.got.empty(); });
    // Relay 3 is on because of the hold, which gives the release below something to put back.
    ASSERT_EQ(entry.RelayByte(), 0x04);

    // No role is set on this origin, and the expected reason shows that it then counts as an
    // operator.
    const auto refused = entry.Submit(relayops::ReleaseRelays{0x04}, socket, nullptr);
    ASSERT_TRUE(std::holds_alternative<Submission>(refused));
    EXPECT_TRUE(std::get<Submission>(refused).forbidden);
    EXPECT_EQ(std::get<Submission>(refused).refused.value_or(""),
              "ending another caller's hold on relay 3 needs the admin role, and pid 812 uid 1000 "
              "gid 7 is an operator");

    Answers released;
    // The same caller as in the refused try, so the role alone makes the difference.
    entry.Submit(relayops::ReleaseRelays{0x04}, WithRole(socket, Role::kAdmin), released.Collect());
    TurnUntil([&] { return !released.got.empty(); });
    EXPECT_FALSE(released.got[0].refused);
    EXPECT_EQ(entry.RelayByte(), 0x00) << "the hold was not ended and its relay put back";
    // The executor knows a holder by its door and caller joined with a space, here \"socket pid
    // 900 uid 1000 gid 7\"; a zero mask means it holds nothing any more.
    EXPECT_EQ(executor.HeldBy("socket " + other.caller), 0x00);
}

TEST_F(CommandEntryTest, EachCommandAndEachTimedLatchIsRecordedOnceWithTheBoardAroundIt) {
    Attach();
    Records records;
    entry.AddRecordListener(records);
    Origin ann{"http", "user ann from 192.0.2.7"};
    ann.identity.user = "ann";
    ann.identity.login = "password";
    ann.identity.address = "192.0.2.7";
    Answers answers;
    entry.Submit(relayops::PulseRelay{2, 30ms}, ann, answers.Collect());
    // The first entry is the command and the second the timed end, which comes 30 ms later without
    // a further Submit.
    TurnUntil([&] { return records.entries.size() == 2; });

    const tarnwickd::HistoryEntry& pulse = records.entries[0];
    EXPECT_EQ(pulse.door, "http");
    EXPECT_EQ(pulse.identity, ann.identity);
    EXPECT_EQ(pulse.command, "pulse 2 30ms");
    // Relay 2 is bit 1, so the mask is 0x02, the same as the byte after the latch because no other
    // relay is on.
    EXPECT_EQ(pulse.relays, 0x02);
    EXPECT_EQ(pulse.before, 0x00);
    EXPECT_EQ(pulse.after, 0x02);
    EXPECT_EQ(pulse.outcome, tarnwickd::Outcome::kLatched);
    const tarnwickd::HistoryEntry& end = records.entries[1];
    // The end is the service's own work: it is recorded under the service's door and not under the
    // user who asked for the pulse.
    EXPECT_EQ(end.door, "service");
    EXPECT_EQ(end.command, "end of the pulse on relay 2");
    EXPECT_EQ(end.relays, 0x02);
    // The end starts from the byte the pulse left, so the two entries join up: 0x00 to 0x02, then
    // 0x02 to 0x00.
    EXPECT_EQ(end.before, 0x02);
    EXPECT_EQ(end.after, 0x00);
    EXPECT_EQ(text.str(),
              "http user ann from 192.0.2.7: pulse 2 30ms: latched 0x02\n"
              "end of the pulse on relay 2: latched 0x00\n");
}
