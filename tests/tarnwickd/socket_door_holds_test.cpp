// The socket door and the rules a client meets: its holds, which end as it
// goes, the maximum on-time that ends them, refusals, details, cycles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "socket_door_fixture.h"

namespace {

using sockettest::Client;
using sockettest::json;
using namespace std::chrono_literals;

constexpr const char* kHoldTwo = R"({"command":"hold","relay":2,"on":true})"
                                 "\n";

class SocketDoorHoldsTest : public sockettest::SocketDoorFixture {
protected:
    // "socket pid P uid U gid G": every client of the test's process.
    static std::string Holder() {
        return "socket pid " + std::to_string(getpid()) + " uid " + std::to_string(getuid()) +
               " gid " + std::to_string(getgid());
    }

    // The status as another client sees it now.
    json StatusNow() {
        Client other(Path());
        other.Send(R"({"command":"status"})"
                   "\n");
        return Next(other);
    }
};

struct Going {
    const char* name;
    // Ends `holder`'s connection, once its hold was asked for (answered
    // unless `before_answer`).
    void (*go)(std::optional<Client>& holder);
    bool before_answer;
};

std::ostream& operator<<(std::ostream& out, const Going& going) {
    return out << going.name;
}

class HolderGoesTest : public SocketDoorHoldsTest, public testing::WithParamInterface<Going> {};

// However the client goes, its relays are put back, in a latch of their own.
TEST_P(HolderGoesTest, PutsItsRelaysBack) {
    Started();
    std::optional<Client> holder(std::in_place, Path());
    holder->Send(kHoldTwo);
    if (GetParam().before_answer) {
        // Its latch has begun: the hold is made, its answer not yet sent.
        ASSERT_TRUE(TurnUntil([&] { return !DataWrites().empty(); }));
    } else {
        const json answer = Next(*holder);
        ASSERT_EQ(answer.value("byte", -1), 0x02) << answer;
    }
    GetParam().go(holder);
    EXPECT_TRUE(TurnUntil([&] { return DataWrites().size() == 2; }));
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x02, 0x00}));
    EXPECT_EQ(StatusNow()["held_by"][1], nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HolderGoesTest,
    testing::Values(Going{"Closes", [](std::optional<Client>& holder) { holder.reset(); }, false},
                    Going{"ClosesDuringItsLatch",
                          [](std::optional<Client>& holder) { holder.reset(); }, true},
                    Going{"IsDroppedForAnOverlongLine",
                          [](std::optional<Client>& holder) {
                              holder->Send(std::string(protocol::kLongestRequestLine + 1, 'x'));
                          },
                          false}),
    [](const testing::TestParamInfo<Going>& info) { return info.param.name; });

// Only its own end ends a hold: not the end of its sending side (it may
// still read), nor another client of the same process going.
TEST_F(SocketDoorHoldsTest, AHoldLastsUntilItsOwnConnectionCloses) {
    Started();
    std::optional<Client> holder(std::in_place, Path());
    holder->Send(kHoldTwo);
    ASSERT_EQ(Next(*holder).value("byte", -1), 0x02);
    holder->EndSending();
    {
        Client passer_by(Path());
        passer_by.Send(R"({"command":"status"})"
                       "\n");
        ASSERT_EQ(Next(passer_by).value("ok", false), true);
    }
    const json held = StatusNow();
    EXPECT_EQ(held["held_by"][1], Holder()) << held;
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x02});

    holder.reset();
    EXPECT_TRUE(TurnUntil([&] { return DataWrites().size() == 2; }));
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x02, 0x00}));
}

TEST_F(SocketDoorHoldsTest, AnswersCarryTheDetailsAndARuleRefusalSaysSo) {
    profile_.rules[1].max_on = 1min;
    executor_.SetProfile(profile_);
    Started();
    Client holder(Path());
    holder.Send(kHoldTwo);
    ASSERT_EQ(Next(holder).value("byte", -1), 0x02);
    Client other(Path());
    other.Send(R"({"command":"lock","relay":"psu","reason":"pump out"})"
               "\n");
    ASSERT_EQ(Next(other).value("ok", false), true);

    other.Send(R"({"command":"status","id":1})"
               "\n");
    const json status = Next(other);
    EXPECT_EQ(status["held_by"],
              json::parse(R"([null,")" + Holder() + R"(",null,null,null,null,null,null])"))
        << status;
    EXPECT_EQ(status["locks"], json::parse(R"([null,null,"pump out",null,null,null,null,null])"))
        << status;
    const json left = status["on_left_ms"];
    ASSERT_TRUE(left.is_array() && left.size() == 8 && left[1].is_number()) << status;
    EXPECT_GT(left[1].get<int>(), 50'000) << status;
    EXPECT_LE(left[1].get<int>(), 60'000) << status;
    EXPECT_EQ(left[0], nullptr) << status;

    // The holder is this very process: another connection of it shares the
    // hold, so the lock is the rule that refuses.
    other.Send(R"({"command":"on","relays":[3],"id":2})"
               "\n");
    const json refused = Next(other);
    EXPECT_EQ(refused, json::parse(R"({"ok":false,"id":2,"error":"relay 3 is locked: pump out",)"
                                   R"("refused":true})"));
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x02});
}

TEST_F(SocketDoorHoldsTest, TheHolderIsToldWhenTheMaximumOnTimeEndsItsHold) {
    profile_.rules[1].max_on = 100ms;
    executor_.SetProfile(profile_);
    Started();
    Client holder(Path());
    holder.Send(kHoldTwo);
    ASSERT_EQ(Next(holder).value("byte", -1), 0x02);

    EXPECT_EQ(Next(holder), json::parse(R"({"event":"max-on","relays":[2],"byte":0})"));
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x02, 0x00}));
    EXPECT_EQ(StatusNow()["held_by"][1], nullptr);
}

TEST_F(SocketDoorHoldsTest, ACycleIsAnsweredSwitchedOffAndToldWhenItIsOnAgain) {
    Started();
    Client client(Path());
    client.Send(R"({"command":"on","relays":[4]})"
                "\n");
    ASSERT_EQ(Next(client).value("byte", -1), 0x08);
    client.Send(R"({"command":"cycle","relay":4,"ms":50})"
                "\n");
    EXPECT_EQ(Next(client).value("byte", -1), 0x00);
    const json ended = Next(client);
    EXPECT_EQ(ended.value("event", ""), "cycle-ended") << ended;
    EXPECT_EQ(ended.value("relay", 0), 4) << ended;
    EXPECT_EQ(ended.value("byte", -1), 0x08) << ended;
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x08, 0x00, 0x08}));
}

}  // namespace
