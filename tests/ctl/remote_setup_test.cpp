// What ctl makes of --url, TARNWICK_URL and the token, before it sends
// anything, and how it reads the door's event stream.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ctl/ctl_program.h"
#include "ctl/event_stream.h"
#include "ctl/remote_service.h"

namespace {

struct UrlCase {
    std::string url;
    int exit_code;      // 0: taken
    std::string base;   // taken: what requests go to
    std::string shown;  // taken: what messages show; refused: part of the message
};

class RemoteUrlTest : public ::testing::TestWithParam<UrlCase> {};

// A refusal must leave no service, give the usage exit code and explain itself without repeating
// the token. The early return matters: the checks after it dereference setup.service, which a
// refusal leaves unset.
TEST_P(RemoteUrlTest, TakesLoopbackOrHttpsOnly) {
    const UrlCase& c = GetParam();
    ctl::Options options;
    options.url = c.url;
    const ctl::RemoteSetup setup = ctl::SetUpRemote(options, nullptr, "secret-token-1234");
    if (c.exit_code != 0) {
        EXPECT_FALSE(setup.service);
        EXPECT_EQ(setup.exit_code, c.exit_code);
        EXPECT_NE(setup.error.find(c.shown), std::string::npos) << setup.error;
        EXPECT_EQ(setup.error.find("secret-token-1234"), std::string::npos);
        return;
    }
    ASSERT_TRUE(setup.service) << setup.error;
    EXPECT_EQ(setup.service->url, c.base);
    EXPECT_EQ(setup.service->shown, c.shown);
    EXPECT_EQ(setup.service->token, "secret-token-1234");
}

// Plain http passes for localhost, for 127.x.x.x addresses and for [::1], but not for [::2] or a
// private network address. A taken URL gets its scheme in lower case and loses its final slash,
// while a path such as /tarnwick stays. Where only the scheme is wrong, the message offers the
// same host with https; an unusable form gets the HOST:PORT pattern.
INSTANTIATE_TEST_SUITE_P(
    Urls, RemoteUrlTest,
    ::testing::Values(
        UrlCase{"http://127.0.0.1:8080", 0, "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        UrlCase{"HTTP://localhost:8080/", 0, "http://localhost:8080", "http://localhost:8080"},
        UrlCase{"http://127.1.2.3:80", 0, "http://127.1.2.3:80", "http://127.1.2.3:80"},
        UrlCase{"http://[::1]:8080", 0, "http://[::1]:8080", "http://[::1]:8080"},
        UrlCase{"https://bench-07.lab:8443/tarnwick/", 0, "https://bench-07.lab:8443/tarnwick",
                "https://bench-07.lab:8443/tarnwick"},
        // A password goes to the service, never into a message.
        UrlCase{"https://ann:pw@bench-07.lab", 0, "https://ann:pw@bench-07.lab",
                "https://bench-07.lab"},
        UrlCase{"http://bench-07.lab:8080", ctl::kExitUsage, "", "https://bench-07.lab:8080"},
        UrlCase{"http://10.0.0.7:8080", ctl::kExitUsage, "", "https://"},
        UrlCase{"http://[::2]:8080", ctl::kExitUsage, "", "https://"},
        UrlCase{"http://ann:pw@10.0.0.7", ctl::kExitUsage, "", "https://"},
        UrlCase{"ftp://127.0.0.1", ctl::kExitUsage, "", "https://HOST:PORT"},
        UrlCase{"127.0.0.1:8080", ctl::kExitUsage, "", "https://HOST:PORT"},
        UrlCase{"http://127.0.0.1:8080/?x=1", ctl::kExitUsage, "", "https://HOST:PORT"}));

TEST(RemoteToken, RefusesWhatNoHeaderCarriesWithoutShowingIt) {
    ctl::Options options;
    options.url = "http://127.0.0.1:1";
    // Only the first counts as no token. Blanks alone are refused, though trimming would leave
    // nothing of them, and so are an inner space and a control byte. The \x01 escape ends at the
    // `t`, which is no hex digit.
    for (const char* token : {"", "  \n", "two words", "bad\x01token"}) {
        const ctl::RemoteSetup setup = ctl::SetUpRemote(options, nullptr, token);
        // Handled apart also because find("") succeeds at position 0 of any string, so the check
        // below that the message lacks the token could not hold.
        if (*token == '\0') {
            // None given: none sent.
            ASSERT_TRUE(setup.service);
            EXPECT_EQ(setup.service->token, "");
            continue;
        }
        EXPECT_FALSE(setup.service) << token;
        EXPECT_NE(setup.error.find("TARNWICK_TOKEN"), std::string::npos) << setup.error;
        EXPECT_EQ(setup.error.find(token), std::string::npos) << setup.error;
    }
    // Blanks and line ends around a token are cut off, so " abc123\r\n" is sent as "abc123"; only
    // those inside it lead to a refusal.
    const ctl::RemoteSetup trimmed = ctl::SetUpRemote(options, nullptr, " abc123\r\n");
    ASSERT_TRUE(trimmed.service);
    EXPECT_EQ(trimmed.service->token, "abc123");
}

// The events a stream of pieces holds, as "name=data".
std::vector<std::string> EventsOf(const std::vector<std::string>& pieces) {
    std::vector<std::string> events;
    // Each event is copied into a string of its own, so nothing depends on how long the reader
    // keeps its buffer. Returning true asks for the next event.
    ctl::EventStreamReader reader([&](std::string_view name, std::string_view data) {
        events.push_back(std::string(name) + "=" + std::string(data));
        return true;
    });
    for (const std::string& piece : pieces) {
        EXPECT_TRUE(reader.Feed(piece));
    }
    return events;
}

// The retry field and the keep-alive comment yield no event. Two data lines are joined by a
// newline, CRLF ends a line as LF does, and the space after the colon may be missing. The last
// event has no name and reads as "message", so the name "latch" must not carry over from the one
// before.
TEST(EventStreamReader, ReadsEventsWhereverThePiecesBreak) {
    const std::string stream =
        "retry: 1000\n\n: keep-alive\n\nevent: state\ndata: {\"byte\":0}\n\n"
        "event: latch\r\ndata: {\"byte\":2,\r\ndata: \"before\":0}\r\n\r\ndata:x\n\n";
    const std::vector<std::string> expected = {"state={\"byte\":0}",
                                               "latch={\"byte\":2,\n\"before\":0}", "message=x"};
    EXPECT_EQ(EventsOf({stream}), expected);
    // Two non-empty pieces for each possible cut, including one between \r and \n and those inside
    // a field name. EventsOf makes a new reader each time, so no state passes from one cut to the
    // next.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        EXPECT_EQ(EventsOf({stream.substr(0, cut), stream.substr(cut)}), expected) << cut;
    }
    std::vector<std::string> bytes;
    for (const char c : stream) {
        bytes.emplace_back(1, c);
    }
    EXPECT_EQ(EventsOf(bytes), expected);
}

// No newline ever comes, so the reader would have to buffer without end. It must give up within 8
// pieces of 1 MiB; the test leaves the exact limit open, and the count ends the loop even if Feed
// never returns false.
TEST(EventStreamReader, StopsOnALineLongerThanAnyEvent) {
    ctl::EventStreamReader reader([](std::string_view, std::string_view) { return true; });
    const std::string piece(1 << 20, 'x');
    bool going_on = true;
    for (int count = 0; count < 8 && going_on; ++count) {
        going_on = reader.Feed(piece);
    }
    EXPECT_FALSE(going_on);
}

TEST(EventStreamReader, StopsWhenTheCallerDoes) {
    int heard = 0;
    ctl::EventStreamReader reader([&](std::string_view, std::string_view) {
        ++heard;
        return false;
    });
    // Both events arrive in one piece. The callback refuses after the first, so Feed must return
    // false at once and leave the second undelivered, which keeps `heard` at 1.
    EXPECT_FALSE(reader.Feed("data: 1\n\ndata: 2\n\n"));
    EXPECT_EQ(heard, 1);
}

}  // namespace
