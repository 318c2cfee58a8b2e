/*
 * Checks what SystemdNotifier sends and when it wants a watchdog, with a datagram socket of the
 * test's own in systemd's place. A test puts the socket's name in NOTIFY_SOCKET before it builds
 * the notifier, then reads back what arrived. The environment belongs to the whole process, so the
 * fixture removes the three variables after each test.
 */
#include "tarnwickd/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

// What systemd reads from the notify socket, in a socket of the test's own.
namespace {

using namespace std::chrono_literals;

class NotifySocket {
public:
    explicit NotifySocket(bool abstract) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name_ = (abstract ? "@tarnwick-notify-test-" : "/tmp/tarnwick-notify-test-") +
                std::to_string(getpid());
        std::memcpy(address.sun_path, name_.data(), name_.size());
        if (abstract) {
            // The leading zero byte makes the name abstract. name_ keeps the '@', which is how
            // NOTIFY_SOCKET spells such a name.
            address.sun_path[0] = '\0';
        } else {
            unlink(name_.c_str());
        }
        // Every byte within the length counts in an abstract name, so passing the size of the
        // whole struct would bind a different one. With pid 1234 the abstract name has 26 bytes,
        // and the 2 of the family make 28.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), length), 0);
        // After 5 seconds recv fails and Receive returns an empty string, so a missing datagram
        // fails the test instead of hanging it.
        timeval wait{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~NotifySocket() {
        close(fd_);
        // Only a path leaves a file behind; an abstract name goes with its socket.
        if (name_[0] == '/') {
            unlink(name_.c_str());
        }
    }
    const std::string& Name() const { return name_; }
    std::string Receive() const {
        char buffer[512];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        return got < 0 ? "" : std::string(buffer, static_cast<std::size_t>(got));
    }

private:
    int fd_ = -1;
    std::string name_;
};

class SystemdNotifierTest : public ::testing::Test {
protected:
    ~SystemdNotifierTest() override {
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) {
            unsetenv(name);
        }
    }
};

TEST_F(SystemdNotifierTest, SendsEachStateAsOneDatagramToAPathOrAnAbstractName) {
    for (const bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "abstract" : "path");
        NotifySocket systemd(abstract);
        setenv("NOTIFY_SOCKET", systemd.Name().c_str(), 1);
        const tarnwickd::SystemdNotifier notifier;
        ASSERT_TRUE(notifier.Send("READY=1\nSTATUS=port $378"));
        // One recv takes one datagram, so this matches only if both lines travelled together.
        EXPECT_EQ(systemd.Receive(), "READY=1\nSTATUS=port $378");
    }
}

TEST_F(SystemdNotifierTest, WithoutSystemdNothingIsSentAndNoWatchdogIsWanted) {
    setenv("WATCHDOG_USEC", "30000000", 1);
    const tarnwickd::SystemdNotifier notifier;
    EXPECT_FALSE(notifier.Send("READY=1"));
    EXPECT_FALSE(notifier.WatchdogInterval()) << "a watchdog that cannot be fed";
}

TEST_F(SystemdNotifierTest, AWatchdogMeantForAnotherProcessIsNotOurs) {
    const NotifySocket systemd(true);
    setenv("NOTIFY_SOCKET", systemd.Name().c_str(), 1);
    struct Case {
        const char* usec;
        std::string pid;
        bool ours;
    };
    // The last two cases leave WATCHDOG_PID unset, so only the interval's text can be what rules
    // them out.
    for (const Case& c : {Case{"30000000", std::to_string(getpid()), true},
                          Case{"30000000", std::to_string(getpid() + 1), false},
                          Case{"0", "", false}, Case{"soon", "", false}}) {
        SCOPED_TRACE(std::string(c.usec) + " for pid " + c.pid);
        setenv("WATCHDOG_USEC", c.usec, 1);
        if (c.pid.empty()) {
            unsetenv("WATCHDOG_PID");
        } else {
            setenv("WATCHDOG_PID", c.pid.c_str(), 1);
        }
        EXPECT_EQ(tarnwickd::SystemdNotifier().WatchdogInterval().has_value(), c.ours);
    }
}

}  // namespace
