/*
 * Tests SocketConnection on a real socket pair: how input is cut into lines, how reading pauses
 * while a line waits, and what becomes of output when the client is slow or gone. The fixture
 * gives one end to the connection and keeps the other as a plain descriptor for the client. Both
 * ends are non-blocking, so one thread can play both sides in turn.
 */
#include "tarnwickd/socket/socket_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/service_protocol.h"

namespace {

using tarnwickd::SocketConnection;

// The limit includes the newline: kLongest - 1 bytes and a newline still fit, while kLongest bytes
// without one are already too long.
constexpr std::size_t kLongest = protocol::kLongestRequestLine;

// A connection on one end of a socket pair; the test is the client on the
// other.
class SocketConnectionTest : public testing::Test {
protected:
    void SetUp() override { Connect(); }

    void TearDown() override { CloseClient(); }

    // A fresh pair, for each case of a table.
    void Connect() {
        // The table test connects again for each case, so the client end of the pair before is
        // closed first.
        CloseClient();
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        // Takes the place of the earlier connection. The test itself closes only client_, never
        // ends[0].
        connection_ = std::make_unique<SocketConnection>(ends[0]);
        client_ = ends[1];
    }

    void CloseClient() {
        if (client_ >= 0) {
            close(client_);
            // Lets TearDown run after a test that has already closed its client.
            client_ = -1;
        }
    }

    void ClientSends(const std::string& text) {
        // A short send fails here too, so a test never goes on with half its input.
        ASSERT_EQ(send(client_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }

    // Reads until nothing more has arrived, taking each line as it comes,
    // as the door does.
    std::vector<SocketConnection::Line> LinesRead() {
        std::vector<SocketConnection::Line> lines;
        // The limit ends the loop even if lines never stopped coming.
        for (int round = 0; round < 1000; ++round) {
            // Read comes before each TakeLine because the connection reads nothing more while a
            // line waits.
            connection_->Read();
            std::optional<SocketConnection::Line> line = connection_->TakeLine();
            if (!line) {
                break;
            }
            lines.push_back(*line);
        }
        return lines;
    }

    std::unique_ptr<SocketConnection> connection_;
    int client_ = -1;
};

// One row of the table. last_too_long applies to the last expected line alone, whose text is then
// empty; the lines before it must not carry the mark.
struct FramingCase {
    const char* what;
    std::vector<std::string> sent;  // each in one send, read before the next
    bool client_ends;               // shuts down its end after sending
    std::vector<std::string> lines;
    bool last_too_long;
};

TEST_F(SocketConnectionTest, RequestLinesAreCutAtTheNewlineUpToTheLongest) {
    // After a line that is too long nothing more is handed out: "a", an overlong line and "b" in
    // one send give "a" and the marked empty line, but no "b".
    const FramingCase cases[] = {
        {"a line in pieces",
         {"{\"comm", "and\":", "\"status\"}\n"},
         false,
         {R"({"command":"status"})"},
         false},
        {"lines in one piece", {"a\nb\n\nc\n"}, false, {"a", "b", "", "c"}, false},
        {"the longest line",
         {std::string(kLongest - 1, 'x') + "\n"},
         false,
         {std::string(kLongest - 1, 'x')},
         false},
        {"one byte too long", {std::string(kLongest, 'x') + "\n"}, false, {""}, true},
        {"too long without its end yet", {std::string(kLongest, 'x')}, false, {""}, true},
        {"a good line before a long one",
         {"a\n" + std::string(kLongest + 10, 'x') + "\nb\n"},
         false,
         {"a", ""},
         true},
        {"the rest at the end", {"a\nb"}, true, {"a", "b"}, false},
        {"nothing at the end", {"a\n"}, true, {"a"}, false},
    };
    for (const FramingCase& c : cases) {
        // A new pair, so that an ended input or an overlong line doesn't carry over from the case
        // before.
        Connect();
        std::vector<SocketConnection::Line> lines;
        for (const std::string& piece : c.sent) {
            ClientSends(piece);
            // Read after each piece, so an unfinished one such as {"comm must yield no line and be
            // kept for the next.
            for (SocketConnection::Line& line : LinesRead()) {
                lines.push_back(line);
            }
        }
        if (c.client_ends) {
            // Ending the input turns a rest without a newline into a line: "a\nb" gives "a" at
            // once and "b" only here.
            shutdown(client_, SHUT_WR);
            for (SocketConnection::Line& line : LinesRead()) {
                lines.push_back(line);
            }
            EXPECT_TRUE(connection_->InputEnded()) << c.what;
        }
        // Must stop the test on a mismatch, since the loop below indexes both lists.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.what;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i]) << c.what << ", line " << i;
            EXPECT_EQ(lines[i].too_long, c.last_too_long && i + 1 == lines.size())
                << c.what << ", line " << i;
        }
    }
}

TEST_F(SocketConnectionTest, NothingMoreIsReadWhileALineWaits) {
    ClientSends("first\n");
    connection_->Read();
    ClientSends("second\n");
    // Has to leave "second" alone, as "first" has not been taken yet.
    connection_->Read();
    ASSERT_EQ(connection_->TakeLine()->text, "first");
    // "second" is still in the kernel's buffer, not the connection's.
    EXPECT_FALSE(connection_->HasLine());
    connection_->Read();
    EXPECT_EQ(connection_->TakeLine()->text, "second");
}

TEST_F(SocketConnectionTest, OutputTheClientDoesNotReadIsKeptUntilItDoes) {
    const std::string line(1000, 'o');
    // Counts what was handed to Send, whether the kernel took it or the connection kept it. The
    // cap in the loop ends it if Unsent never rises, and the check after it then fails.
    std::size_t queued = 0;
    // Until the kernel's buffer for the client is full.
    while (connection_->Unsent() == 0 && queued < 10'000'000) {
        connection_->Send(line);
        queued += line.size();
    }
    ASSERT_GT(connection_->Unsent(), 0u);
    std::size_t received = 0;
    char chunk[65536];
    for (int round = 0; round < 100'000 && received < queued; ++round) {
        // An empty buffer gives an error here, not a wait; the round is then left to Flush.
        const ssize_t got = recv(client_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            received += static_cast<std::size_t>(got);
        }
        // Comes after recv, which has made room in the kernel's buffer for more of the kept
        // output.
        connection_->Flush();
    }
    // Equal counts show that no byte was lost between the kernel's buffer and the kept output.
    EXPECT_EQ(received, queued);
    EXPECT_EQ(connection_->Unsent(), 0u);
    EXPECT_FALSE(connection_->OutputGone());
}

TEST_F(SocketConnectionTest, AClientThatHasGoneIsNotedNotASignal) {
    CloseClient();
    // SIGPIPE would end the test program here.
    connection_->Send("{\"ok\":true}\n");
    EXPECT_TRUE(connection_->OutputGone());
    // Output for a client that has gone is dropped, not kept for a later Flush.
    EXPECT_EQ(connection_->Unsent(), 0u);
    // The close is seen on the reading side as an end of input, and makes no empty line.
    connection_->Read();
    EXPECT_TRUE(connection_->InputEnded());
    EXPECT_FALSE(connection_->HasLine());
}

}  // namespace
