// tarnwick-ctl --url against the real tarnwickd's HTTP door on loopback,
// beside the same service's control socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

using ctltest::ChildProcess;
using ctltest::Finished;
using ctltest::ServiceFixture;

// Only the first two go into the service's tokens file. The third has the same 32 characters in
// length, so its length cannot be what gets it refused.
constexpr const char* kOperatorToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kViewerToken = "fedcba9876543210fedcba9876543210";
constexpr const char* kWrongToken = "not-a-token-of-its-0000000000000";

// A listening socket on `address` (network order) at a port the kernel
// picks; its fd and port.
std::pair<int, int> Listen(in_addr_t address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so sin_port is 0 and bind lets the kernel choose; getsockname below then reads the
    // chosen port back into the same struct.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = address;
    socklen_t length = sizeof bound;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return one.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return {fd, ntohs(bound.sin_port)};
}

// Closes the socket before returning, so that the service can bind the number itself.
int FreeLoopbackPort() {
    const auto [fd, port] = Listen(htonl(INADDR_LOOPBACK));
    ::close(fd);
    return port;
}

// Tells by a full connect whether something listens on the loopback port. A refused connect is
// simply false, which lets WaitUntil call this again and again while the service starts; the
// descriptor is closed either way.
bool Connects(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// An IPv4 address of this machine beyond loopback, if it has one.
std::optional<in_addr_t> NonLoopbackAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<in_addr_t> found;
    // Stops at the first match. Interfaces without an address have a null ifa_addr, which must be
    // ruled out before the family is read.
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            const in_addr_t address =
                reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
            if ((ntohl(address) >> 24) != 127) {
                found = address;
            }
        }
    }
    ::freeifaddrs(list);
    // The address was copied by value, so it outlives the list freed above.
    return found;
}

// The service with its HTTP door on a free loopback port; ctl runs against
// it by its URL, or by its control socket as on the bench.
class CtlUrlTest : public ServiceFixture {
protected:
    // `options`: more of the service's own, such as its tokens or TLS.
    void StartWithDoor(const std::vector<std::string>& options = {}) {
        // The port must be chosen before the service starts, as it goes into the options and into
        // each later Url().
        http_port_ = FreeLoopbackPort();
        std::vector<std::string> all = {"--http-listen", "127.0.0.1:" + std::to_string(http_port_)};
        all.insert(all.end(), options.begin(), options.end());
        ASSERT_NO_FATAL_FAILURE(StartService("0x378", false, all));
        // A started process may not listen yet; without this wait the first ctl run could be
        // refused.
        WaitUntil([&] { return Connects(http_port_); }, "the HTTP door takes connections");
    }

    // The service asks for a token: one operator's, one viewer's.
    void StartWithTokens() {
        const std::filesystem::path tokens = folder_ / "http-tokens";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the service reads it. A line without a role is the operator's; the
        // viewer's line names its role last.
        std::ofstream(tokens) << "ci:" << kOperatorToken << "\nwatcher:" << kViewerToken
                              << ":viewer\n";
        StartWithDoor({"--http-tokens", tokens.string()});
    }

    // Meaningful only after StartWithDoor has set the port. The scheme is a parameter for the TLS
    // test, which talks https to the same address.
    std::string Url(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(http_port_);
    }

    std::filesystem::path TokenFile(const std::string& token) {
        // The counter goes up first, giving token-1, token-2 and so on, so that two tokens in one
        // test do not overwrite each other's file.
        const std::filesystem::path file = folder_ / ("token-" + std::to_string(++tokens_));
        std::ofstream(file) << token << "\n";
        return file;
    }

    std::vector<std::string> CtlArgv(const std::vector<std::string>& words,
                                     const std::string& program = TARNWICK_CTL_PATH) const {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), words.begin(), words.end());
        return argv;
    }

    // ctl with `words` after --url and `environment` beside the bench's.
    Finished RunUrl(const std::vector<std::string>& words,
                    const std::vector<std::string>& environment = {}) {
        // The caller's words follow --url, so they may begin with further options such as
        // --token-file or --json before the command.
        std::vector<std::string> all = {"--url", Url()};
        all.insert(all.end(), words.begin(), words.end());
        return RunWith(CtlArgv(all), environment);
    }

    Finished RunWith(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment = {}) {
        // The bench's environment comes first and the test's additions after it, which is how
        // TARNWICK_TOKEN or TARNWICK_URL reaches this one run and no other.
        std::vector<std::string> full = Environment();
        full.insert(full.end(), environment.begin(), environment.end());
        // Each run gets an output stem of its own, and Wait blocks until the program has ended, so
        // the board can be read right after.
        return ChildProcess(argv, full, NextOutputStem()).Wait();
    }

    // The latch byte of the first port on the board, one bit per relay: relay n is bit n-1, so
    // relay 4 alone reads 0x08.
    std::uint8_t Latched() { return Board().ports[0].latched; }

    // 0 until StartWithDoor picks a port.
    int http_port_ = 0;
    int tokens_ = 0;
};

class CtlUrlSameOutputTest : public CtlUrlTest,
                             public ::testing::WithParamInterface<std::vector<std::string>> {};

// A script moved off the bench prints and exits as before, with the
// service's relay names and the board left the same.
TEST_P(CtlUrlSameOutputTest, PrintsWhatTheSocketPrints) {
    const std::string profile = "relay.3 = Bench PSU\nrelay.8 = Fan\ngroup.dut = 2, 5\n";
    WriteProfile(profile);
    // ctl on the socket and the service read separate profiles; both get the same names here, so
    // that the two runs can be compared.
    WriteServiceProfile(profile);
    ASSERT_NO_FATAL_FAILURE(StartWithDoor());
    const std::vector<std::string>& words = GetParam();

    // $24 is 0010 0100 in binary, so relays 3 and 6 are on. Both runs must start from it: toggle 2
    // 3 flips mask 0x06 and gives 0x22 from 0x24, but a second run without the reset would flip it
    // back to 0x24.
    ASSERT_EQ(Run({"--quiet", "set", "$24"}).exit_code, 0);
    const Finished socket = Run(words);
    // Taken before the reset below, which would overwrite what the socket run left.
    const std::uint8_t socket_board = Latched();
    ASSERT_EQ(Run({"--quiet", "set", "$24"}).exit_code, 0);
    // No local profile: the names can only be the service's.
    WriteProfile("");
    const Finished remote = RunUrl(words);

    // The socket run is the yardstick, not fixed text, so a case also holds for commands that
    // fail, as long as both ways fail alike.
    EXPECT_EQ(remote.exit_code, socket.exit_code) << remote.err;
    EXPECT_EQ(remote.out, socket.out);
    EXPECT_EQ(remote.err, socket.err);
    EXPECT_EQ(Latched(), socket_board);
}

INSTANTIATE_TEST_SUITE_P(Commands, CtlUrlSameOutputTest,
                         ::testing::Values(std::vector<std::string>{"status"},
                                           std::vector<std::string>{"--json", "status"},
                                           std::vector<std::string>{"on", "1", "fan"},
                                           std::vector<std::string>{"--json", "off", "bench psu"},
                                           std::vector<std::string>{"toggle", "2", "3"},
                                           std::vector<std::string>{"on", "dut"},
                                           std::vector<std::string>{"-q", "set", "0x81"},
                                           // Printed once the relay is back, as on the bench.
                                           std::vector<std::string>{"pulse", "2", "150ms"},
                                           std::vector<std::string>{"cycle", "3", "100ms"},
                                           std::vector<std::string>{"on", "9"}));

struct ExitCase {
    std::string name;
    // May hold @operator, @viewer or @wrong, which the test swaps for the path of a token file;
    // the folder for it does not exist yet when the cases are listed.
    std::vector<std::string> words;  // after --url
    std::vector<std::string> environment;
    int exit_code;
    // Each part must occur somewhere in stderr, in any order; an empty list asks for nothing.
    std::vector<std::string> said;  // in its stderr
};

std::ostream& operator<<(std::ostream& out, const ExitCase& c) {
    return out << c.name;
}

class CtlUrlExitTest : public CtlUrlTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(CtlUrlExitTest, ExitsAsOnTheBench) {
    ASSERT_NO_FATAL_FAILURE(StartWithTokens());
    // Relay 3 locked through the socket, whose caller may lock.
    ASSERT_EQ(Run({"lock", "3", "being", "serviced"}).exit_code, 0);
    const ExitCase& c = GetParam();
    // A copy, since the parameter is const and the placeholders are replaced in place.
    std::vector<std::string> words = c.words;
    for (std::string& word : words) {
        if (word == "@operator" || word == "@viewer" || word == "@wrong") {
            word = TokenFile(word == "@operator" ? kOperatorToken
                             : word == "@viewer" ? kViewerToken
                                                 : kWrongToken)
                       .string();
        }
    }
    // Read after the lock and before the run, so that a change can only come from the command
    // under test.
    const std::uint8_t before = Latched();
    const Finished run = RunUrl(words, c.environment);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    for (const std::string& part : c.said) {
        EXPECT_NE(run.err.find(part), std::string::npos) << part << " in " << run.err;
    }
    // Whatever the outcome, no token may show up in either output, not even the one that was
    // refused.
    for (const char* token : {kOperatorToken, kViewerToken, kWrongToken}) {
        EXPECT_EQ(run.err.find(token), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find(token), std::string::npos) << run.out;
    }
    // A command that failed must not have switched anything. For exit 0 only the code and the
    // texts are checked here.
    if (c.exit_code != 0) {
        EXPECT_EQ(Latched(), before);
    }
}

// The codes fall into groups: 1 when the door turns the token down or the token file cannot be
// read, 2 when the command line itself is not acceptable, 4 when the service knows the caller but
// refuses the command. The last argument turns each name into part of the test's name, so names
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, CtlUrlExitTest,
    ::testing::Values(
        ExitCase{"TokenFile", {"--token-file", "@operator", "on", "1"}, {}, 0, {}},
        ExitCase{"TokenInEnvironment",
                 {"on", "1"},
                 {std::string("TARNWICK_TOKEN=") + kOperatorToken},
                 0,
                 {}},
        ExitCase{"Locked",
                 {"--token-file", "@operator", "on", "3"},
                 {},
                 4,
                 {"refused, nothing was latched", "being serviced"}},
        ExitCase{"ViewerSwitches", {"--token-file", "@viewer", "on", "1"}, {}, 4, {"refused"}},
        ExitCase{"WrongTokenFile",
                 {"--token-file", "@wrong", "on", "1"},
                 {},
                 1,
                 {"401", "--token-file", "TARNWICK_TOKEN"}},
        ExitCase{"WrongTokenInEnvironment",
                 {"status"},
                 {std::string("TARNWICK_TOKEN=") + kWrongToken},
                 1,
                 {"401", "TARNWICK_TOKEN"}},
        ExitCase{"NoToken", {"status"}, {}, 1, {"401", "--token-file"}},
        ExitCase{"MissingTokenFile",
                 {"--token-file", "/nonexistent/token", "on", "1"},
                 {},
                 1,
                 {"/nonexistent/token"}},
        ExitCase{"PortWithUrl",
                 {"--port", "0x278", "--token-file", "@operator", "on", "1"},
                 {},
                 2,
                 {"'--port'"}},
        ExitCase{"Hold",
                 {"--token-file", "@operator", "hold", "1", "on", "--", "true"},
                 {},
                 2,
                 {"is not served over --url"}},
        ExitCase{"UnknownName", {"--token-file", "@operator", "on", "pump"}, {}, 2, {"'pump'"}}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// Unlike --url, TARNWICK_URL may stay set for a whole session: --port then
// still names a local port no more than with --url.
TEST_F(CtlUrlTest, UrlFromTheEnvironmentIsUsed) {
    ASSERT_NO_FATAL_FAILURE(StartWithDoor());
    // Starts from all relays off, so that the whole latch can be compared below, not just one bit.
    ASSERT_EQ(Run({"--quiet", "set", "0"}).exit_code, 0);
    const Finished run = RunWith(CtlArgv({"-q", "on", "4"}), {"TARNWICK_URL=" + Url()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Latched(), 0x08);
}

TEST_F(CtlUrlTest, WatchPrintsAnotherClientsLatches) {
    WriteServiceProfile("relay.2 = Lamp\n");
    ASSERT_NO_FATAL_FAILURE(StartWithDoor());
    ASSERT_EQ(Run({"--quiet", "set", "0"}).exit_code, 0);
    // The stem is kept here because the test reads the .out file while watch is still running.
    const std::filesystem::path stem = NextOutputStem();
    std::vector<std::string> environment = Environment();
    ChildProcess watch(CtlArgv({"--url", Url(), "watch"}), environment, stem);
    const std::filesystem::path out = stem.string() + ".out";
    // The first line proves that watch is connected. Switching before it appeared could fold the
    // change into the starting state, and the line for it would be missing.
    WaitUntil([&] { return ctltest::ReadFile(out) == "0x00 on: none\n"; }, "the board now");
    // Through the socket: another client, another door.
    ASSERT_EQ(Run({"--quiet", "on", "2"}).exit_code, 0);
    ASSERT_EQ(Run({"--quiet", "on", "2"}).exit_code, 0);  // no change: no line
    ASSERT_EQ(Run({"--quiet", "off", "2"}).exit_code, 0);
    // Only the off after the repeated on yields the last line, so once it is there all three
    // commands have been reported.
    WaitUntil(
        [&] {
            return ctltest::ReadFile(out).ends_with(
                "0x00 on: none\n0x02 on: 2 (Lamp)\n0x00 on: none\n");
        },
        "the latches");
    // Watch runs until it is interrupted, and SIGINT counts as a normal end with exit 0.
    watch.Signal(SIGINT);
    const Finished finished = watch.Wait();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    // Exact equality, unlike the wait above, also rules out an extra line for the repeated on.
    EXPECT_EQ(finished.out, "0x00 on: none\n0x02 on: 2 (Lamp)\n0x00 on: none\n");
}

TEST_F(CtlUrlTest, HistoryComesFromTheDoor) {
    ASSERT_NO_FATAL_FAILURE(StartWithDoor());
    ASSERT_EQ(RunUrl({"-q", "on", "5"}).exit_code, 0);
    ASSERT_EQ(RunUrl({"-q", "on", "6"}).exit_code, 0);
    // Relay 6 was switched last, so a limit that took the newest entry before the relay filter was
    // applied would lose the entry for relay 5.
    const Finished text = RunUrl({"history", "5", "--limit", "1"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find(": on 5: "), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("on 6"), std::string::npos) << text.out;
    const Finished json = RunUrl({"--json", "history", "--limit", "1"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(json.out.rfind("{\"at\":", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"door\":\"http\""), std::string::npos) << json.out;
}

// Plain HTTP beyond loopback would show the token to the network: refused
// before ctl connects at all.
TEST_F(CtlUrlTest, PlainHttpBeyondLoopbackSendsNothing) {
    const std::optional<in_addr_t> address = NonLoopbackAddress();
    if (!address) {
        GTEST_SKIP() << "this machine has no address beyond loopback";
    }
    // A real listener on that address makes a connection attempt visible; on a dead port a refused
    // connect and no connect would look the same.
    const auto [listener, port] = Listen(*address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &*address, text, sizeof text);
    const std::string url = "http://" + std::string(text) + ":" + std::to_string(port);
    const Finished run = RunWith(
        CtlArgv({"--url", url, "--token-file", TokenFile(kOperatorToken).string(), "on", "1"}));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("https://"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(kOperatorToken), std::string::npos) << run.err;
    // A finished handshake waits in the backlog and makes the listener readable without an accept.
    // ctl has already exited, so a timeout of 0 is enough.
    pollfd waiting{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "ctl connected";
    ::close(listener);
}

// Builds a throwaway CA and a server certificate signed by it. The address goes into
// subjectAltName, since that is where a TLS client looks for the IP it connected to. The steps are
// joined by && so that the first failure fails the script.
TEST_F(CtlUrlTest, HttpsTrustsTheGivenCaOnly) {
    const std::string script =
        "cd " + folder_.string() +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2"
        " -subj /CN=tarnwick-test-ca"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
        " -subj /CN=127.0.0.1"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.cnf"
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
        " -out server.crt -days 2 -extfile san.cnf";
    ASSERT_EQ(
        std::system(("(" + script + ") >" + (folder_ / "openssl.log").string() + " 2>&1").c_str()),
        0);
    ASSERT_NO_FATAL_FAILURE(StartWithDoor({"--http-cert", (folder_ / "server.crt").string(),
                                           "--http-key", (folder_ / "server.key").string()}));
    ASSERT_EQ(Run({"--quiet", "set", "0"}).exit_code, 0);

    const Finished trusted = RunWith(CtlArgv(
        {"--url", Url("https"), "--cacert", (folder_ / "ca.crt").string(), "-q", "on", "7"}));
    EXPECT_EQ(trusted.exit_code, 0) << trusted.err;
    // Relay 7 is bit 6: 1 << 6 is 0x40.
    EXPECT_EQ(Latched(), 0x40);

    // The same door without --cacert: the test CA is not among those the system knows. The command
    // is an off, so a latch still at 0x40 shows that it did not get through.
    const Finished untrusted = RunWith(CtlArgv({"--url", Url("https"), "off", "7"}));
    EXPECT_EQ(untrusted.exit_code, 1);
    EXPECT_NE(untrusted.err.find("--cacert FILE"), std::string::npos) << untrusted.err;
    EXPECT_EQ(Latched(), 0x40);
}

// A copy of the program away from the build tree looks for the installed
// client, never one from the environment.
TEST_F(CtlUrlTest, MissingClientNamesThePackage) {
    const std::filesystem::path copy = folder_ / "tarnwick-ctl";
    std::filesystem::copy_file(TARNWICK_CTL_PATH, copy);
    // The client library is put next to the copy, and LD_LIBRARY_PATH below names that folder, so
    // that a search there would have something to find.
    std::filesystem::copy_file(
        std::filesystem::path(TARNWICK_CTL_PATH).parent_path() / "tarnwick-ctl-http.so",
        folder_ / "tarnwick-ctl-http.so");
    const Finished run = RunWith({copy.string(), "--url", "http://127.0.0.1:1", "status"},
                                 {"LD_LIBRARY_PATH=" + folder_.string()});
    if (run.err.find("cannot reach") != std::string::npos) {
        GTEST_SKIP() << "the client is installed on this machine";
    }
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("install the tarnwick-ctl package"), std::string::npos) << run.err;
}

}  // namespace
