// The journal's native protocol, against a datagram socket of the test's
// own standing in for the journal's, and the service log that uses it.
#include "tarnwickd/journal_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tarnwickd/service_log.h"

namespace {

using tarnwickd::JournalSocket;
using tarnwickd::LogFields;
using tarnwickd::Priority;
using tarnwickd::ServiceLog;
using namespace std::string_literals;

// Each test gets a bound datagram socket at path_ in a temporary directory of its own, so tests
// running side by side do not read each other's entries. The code under test is handed path_, and
// what it sent is read back through Received.
class JournalSocketTest : public testing::Test {
protected:
    JournalSocketTest() {
        // mkdtemp replaces the X's in place, so the template must be a writable array and not a
        // string literal.
        char folder[] = "/tmp/tarnwick-journal-XXXXXX";
        folder_ = mkdtemp(folder);
        path_ = folder_ + "/socket";
        journal_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed, and the copy stops one byte short of the field, so sun_path
        // ends in a NUL whatever the path's length.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        // A constructor cannot use ASSERT_EQ, which returns a value, so a failed bind is reported
        // and the test carries on.
        EXPECT_EQ(bind(journal_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    // rmdir removes empty directories only, so the socket's file has to go first. A test that has
    // already called JournalGoes is fine, as the second call finds journal_ at -1.
    ~JournalSocketTest() override {
        JournalGoes();
        rmdir(folder_.c_str());
    }

    // The next datagram that arrived; nothing when none waits. A datagram to
    // a local socket is queued by the time its send returns.
    std::optional<std::string> Received() {
        // recv cuts off whatever exceeds the buffer without an error, so an entry expected here
        // must stay below 8192 bytes.
        char datagram[8192];
        const ssize_t got = recv(journal_, datagram, sizeof datagram, MSG_DONTWAIT);
        return got < 0 ? std::nullopt
                       : std::optional(std::string(datagram, static_cast<std::size_t>(got)));
    }

    // Closing a bound local socket leaves its file behind; both steps are needed before the path
    // is really gone and the directory can be removed.
    void JournalGoes() {
        if (journal_ >= 0) {
            close(journal_);
            unlink(path_.c_str());
            journal_ = -1;
        }
    }

    std::string folder_;
    std::string path_;
    int journal_ = -1;
};

// The name becomes the suffix of the test's name, so it must be unique among the cases and made of
// letters, digits or underscores.
struct DatagramCase {
    const char* name;
    std::string message;
    LogFields fields;
    std::string datagram;
};

// Lets a failure print the case's name where GoogleTest would otherwise dump the struct's bytes.
std::ostream& operator<<(std::ostream& out, const DatagramCase& c) {
    return out << c.name;
}

class JournalDatagramTest : public JournalSocketTest,
                            public testing::WithParamInterface<DatagramCase> {};

TEST_P(JournalDatagramTest, SendsTheEntryInTheNativeProtocol) {
    JournalSocket journal(path_);
    EXPECT_TRUE(journal.Send(Priority::kInfo, GetParam().message, GetParam().fields));
    EXPECT_EQ(Received(), GetParam().datagram);
}

// The lengths count the value alone: "lock 3 two" is 10 bytes, the newline 1 and "lines" 5, which
// makes 16 or \x10. These literals carry the s suffix because the length's zero bytes would end a
// plain C string at the first of them.
INSTANTIATE_TEST_SUITE_P(
    Entries, JournalDatagramTest,
    testing::Values(
        DatagramCase{"FieldsAndARepeatedOne",
                     "socket pid 9: on 3 5: latched 0x14",
                     {{"TARNWICK_DOOR", "socket"},
                      {"TARNWICK_RELAY", "3"},
                      {"TARNWICK_RELAY", "5"},
                      {"TARNWICK_UID", "0"}},
                     "MESSAGE=socket pid 9: on 3 5: latched 0x14\nPRIORITY=6\n"
                     "SYSLOG_IDENTIFIER=tarnwickd\nTARNWICK_DOOR=socket\nTARNWICK_RELAY=3\n"
                     "TARNWICK_RELAY=5\nTARNWICK_UID=0\n"},
        // NAME, a newline, the length in 64 bits little-endian, the value.
        DatagramCase{"AValueWithANewline",
                     "lock 3: locks set",
                     {{"TARNWICK_COMMAND", "lock 3 two\nlines"}, {"TARNWICK_RELAY", "3"}},
                     "MESSAGE=lock 3: locks set\nPRIORITY=6\nSYSLOG_IDENTIFIER=tarnwickd\n"
                     "TARNWICK_COMMAND\n\x10\0\0\0\0\0\0\0lock 3 two\nlines\n"
                     "TARNWICK_RELAY=3\n"s},
        DatagramCase{"AMessageWithANewline",
                     "a\nb",
                     {},
                     "MESSAGE\n\x03\0\0\0\0\0\0\0a\nb\nPRIORITY=6\n"
                     "SYSLOG_IDENTIFIER=tarnwickd\n"s}),
    [](const testing::TestParamInfo<DatagramCase>& info) { return info.param.name; });

TEST_F(JournalSocketTest, SaysWhenThereIsNoJournal) {
    JournalGoes();
    JournalSocket gone(path_);
    EXPECT_FALSE(gone.Send(Priority::kInfo, "line", {}));
    // 200 characters do not fit in sun_path, 108 bytes on Linux. The constructor must accept such
    // a path and leave it to Send to report the failure.
    JournalSocket too_long(std::string(200, 'x'));
    EXPECT_FALSE(too_long.Send(Priority::kInfo, "line", {}));
}

class ServiceLogJournalTest : public JournalSocketTest {
protected:
    ServiceLog& Log(bool journal) {
        log_.emplace(out_, journal, tarnwickd::LogLimiter::kInterval,
                     std::make_unique<JournalSocket>(path_));
        return *log_;
    }

    const LogFields fields_{{"TARNWICK_RELAY", "3"}};
    std::ostringstream out_;
    // Declared after out_, so it is destroyed first, while the stream it writes to still exists.
    std::optional<ServiceLog> log_;
};

TEST_F(ServiceLogJournalTest, AFieldedLineGoesToTheJournalsSocketOnly) {
    Log(true).Write(Priority::kInfo, "on 3: latched 0x04", fields_);
    EXPECT_EQ(Received(),
              "MESSAGE=on 3: latched 0x04\nPRIORITY=6\nSYSLOG_IDENTIFIER=tarnwickd\n"
              "TARNWICK_RELAY=3\n");
    EXPECT_EQ(out_.str(), "");
}

TEST_F(ServiceLogJournalTest, ALineWithoutFieldsStaysOnTheStream) {
    Log(true).Write(Priority::kWarning, "dropped a client");
    EXPECT_EQ(out_.str(), "<4>dropped a client\n");
    EXPECT_EQ(Received(), std::nullopt);
}

TEST_F(ServiceLogJournalTest, ARepeatedFieldedLineIsHeldBackOnce) {
    ServiceLog& log = Log(true);
    log.Repeatable(Priority::kWarning, "on 3: refused", fields_);
    log.Repeatable(Priority::kWarning, "on 3: refused", fields_);
    // This read takes the first entry off the socket, so the next one can find nothing but a
    // repeat that slipped through.
    ASSERT_NE(Received(), std::nullopt);
    EXPECT_EQ(Received(), std::nullopt) << "the repeat was sent";
    EXPECT_EQ(out_.str(), "");
}

TEST_F(ServiceLogJournalTest, WithTheJournalsSocketGoneTheLineGoesOnTheStream) {
    ServiceLog& log = Log(true);
    // The socket goes after the log was built, so the fallback has to be found while writing. The
    // line keeps its "<6>" because the log is still in journal mode.
    JournalGoes();
    log.Write(Priority::kInfo, "on 3: latched 0x04", fields_);
    EXPECT_EQ(out_.str(), "<6>on 3: latched 0x04\n");
}

// The log is given a working socket here too, so the flag alone keeps the entry off it and the
// priority prefix off the stream.
TEST_F(ServiceLogJournalTest, WithoutTheJournalAFieldedLineIsPlain) {
    Log(false).Write(Priority::kInfo, "on 3: latched 0x04", fields_);
    EXPECT_EQ(out_.str(), "on 3: latched 0x04\n");
    EXPECT_EQ(Received(), std::nullopt);
}

}  // namespace
