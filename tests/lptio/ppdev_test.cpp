/*
 * Checks how register reads and writes turn into ppdev opens and ioctls, and how a bind fails,
 * waits or cleans up when a port cannot be had. The fixture pairs a temporary folder tree, which
 * lists kernel ports and their holders, with fake system calls that record what happens to each
 * device. A test lays out ports and holders first and binds afterwards, because ports are claimed
 * inside Bind; it then drives registers through binding.driver or reads binding.error. Two tables
 * of cases cover ports that are unusable at start and holders that let go, or do not, as the fake
 * clock moves.
 */
#include <gtest/gtest.h>
#include <sys/ioctl.h>
// After sys/ioctl.h, which defines the _IO macros it uses.
#include <linux/ppdev.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "board/relay_controller.h"
#include "fake_system_calls.h"
#include "lptio/driver_binding.h"
#include "lptio/ppdev_binder.h"
#include "temp_root.h"

namespace {

using lptiotest::FakeDevice;
using lptiotest::IoctlCall;

// The members are public because the lambdas in the FailureCase table reach root and system from
// outside the class.
class PpdevTest : public ::testing::Test {
public:
    // With the defaults, nothing is mapped, a held port gets no extra waiting time, and every
    // standard address is of interest. The driver may still write to diagnostics after this
    // returns, so the binding must not outlive the fixture; tests keep it in a local variable.
    lptio::Binding Bind(std::vector<lptio::PortMapping> map = {},
                        std::chrono::milliseconds claim_wait = {},
                        std::optional<std::int32_t> only_port = std::nullopt) {
        lptio::DriverSettings settings;
        settings.choice = lptio::DriverChoice::kPpdev;
        settings.map = std::move(map);
        lptio::BindOptions options;
        options.claim_wait = claim_wait;
        options.only_port = only_port;
        return lptio::Bind(settings, system, root.paths(), diagnostics, options);
    }

    // A kernel port with its ppdev device file.
    FakeDevice& AddPort(const std::string& name, const std::string& base_addr) {
        // base_addr is the text of the kernel's own listing, in decimal: "888\t0\n" puts the port
        // at 0x378, "632\t1658\n" at 0x278.
        root.AddKernelPort(name, base_addr);
        // Tests hold on to this reference while they add further ports, so AddDevice must return
        // references that stay valid as devices are added.
        return system->AddDevice(root.Dev(name));
    }

    lptiotest::TempRoot root;
    // The test keeps its own share, so the recorded calls can still be read after the driver is
    // gone.
    std::shared_ptr<lptiotest::FakeSystemCalls> system =
        std::make_shared<lptiotest::FakeSystemCalls>();
    std::ostringstream diagnostics;
};

// Follows one relay change from the controller down to the exact ioctl sequence.
TEST_F(PpdevTest, LatchGoesThroughTheClaimedDeviceWithPpdevIoctls) {
    FakeDevice& device = AddPort("parport0", "888\t0\n");
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    EXPECT_EQ(binding.kind, lptio::BackendKind::kPpdev);
    // Checked before any register is touched: the claim belongs to Bind, not to the first write.
    EXPECT_EQ(device.ioctls, (std::vector<IoctlCall>{{PPCLAIM, 0}})) << "claimed once, at start";

    board::RelayController controller(*binding.driver);
    controller.StartUp();
    controller.ToggleRelay(1);
    // Relay 1 is bit 0, so the data byte is 0x01. The latch then reads control (0x0F) and writes
    // it back with bit 0 cleared (0x0E) and set again (0x0F); the data must be out before that
    // pulse.
    controller.LatchRelayState();

    // 0xDF from the start-up mask reaches the port as 0x0F: only bits 0-3
    // are writable through ppdev.
    const std::vector<IoctlCall> expected = {
        {PPCLAIM, 0},       {PPRCONTROL, 0x00}, {PPWCONTROL, 0x0F}, {PPWDATA, 0x01},
        {PPRCONTROL, 0x0F}, {PPWCONTROL, 0x0E}, {PPWCONTROL, 0x0F},
    };
    // The whole list is compared, so an extra, missing or reordered ioctl fails too.
    EXPECT_EQ(device.ioctls, expected);
    // One descriptor serves the claim and every later access; a second open would not own the
    // claim.
    EXPECT_EQ(device.opens, 1);
}

TEST_F(PpdevTest, ControlWritesKeepOnlyBitsZeroToThree) {
    FakeDevice& device = AddPort("parport0", "888\t0\n");
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    // Pairs of the byte written and the byte the device gets, which is the low four bits: 0xDE &
    // 0x0F is 0x0E.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {
        {0x20, 0x00},  // bit 5 would reverse the data lines
        {0xFF, 0x0F}, {0xDE, 0x0E}, {0x05, 0x05}, {0xF0, 0x00},
    };
    for (const auto& [written, reaching] : cases) {
        // 0x37A is the control register, two above the base 0x378.
        binding.driver->WriteRegister(0x37A, written);
        EXPECT_EQ(device.ioctls.back(), (IoctlCall{PPWCONTROL, reaching})) << int{written};
    }
    // The mask belongs to the control register alone; cutting data to four bits would lose relays
    // 5 to 8.
    binding.driver->WriteRegister(0x378, 0xFF);
    EXPECT_EQ(device.ioctls.back(), (IoctlCall{PPWDATA, 0xFF})) << "data bytes pass whole";
}

// The lower port number sits at 0x278 and the higher at 0x378, so a backend that paired ports with
// addresses by their order in the list would swap the two bytes.
TEST_F(PpdevTest, EachStandardAddressGoesToTheKernelPortListedAtIt) {
    FakeDevice& at_278 = AddPort("parport0", "632\t1658\n");
    FakeDevice& at_378 = AddPort("parport1", "888\t0\n");
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;

    binding.driver->WriteRegister(0x378, 0x37);
    binding.driver->WriteRegister(0x278, 0x27);
    // Different bytes went to the two ports, so a mix-up shows in either check.
    EXPECT_EQ(at_378.data, 0x37);
    EXPECT_EQ(at_278.data, 0x27);
}

// Without only_port, the held parport1 would make the whole bind fail, as a held port does in
// ABusyPortIsNotEvenOpened.
TEST_F(PpdevTest, OnePortAskedForLeavesTheOthersUnclaimedEvenWhenTheyAreHeld) {
    FakeDevice& at_278 = AddPort("parport0", "632\t1658\n");
    FakeDevice& at_378 = AddPort("parport1", "888\t0\n");
    root.SetActive("parport1", "ppdev0\n");
    // 0x278 is where parport0 is listed; 0x378 is left out of the binding altogether.
    lptio::Binding binding = Bind({}, {}, 0x278);
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    EXPECT_EQ(at_378.opens, 0) << "the other service's port";
    binding.driver->WriteRegister(0x278, 0x27);
    EXPECT_EQ(at_278.data, 0x27);
}

// The message lists the ports that do exist, so the user can pick one of them.
TEST_F(PpdevTest, OnePortAskedForThatNobodyListsNamesThePortsThereAre) {
    AddPort("parport0", "888\t0\n");
    const lptio::Binding binding = Bind({}, {}, 0x3BC);
    EXPECT_EQ(binding.driver, nullptr);
    EXPECT_NE(binding.error.find("No parallel port at $3BC: the kernel lists parport0 at $378"),
              std::string::npos)
        << binding.error;
}

TEST_F(PpdevTest, AStandardAddressWithoutAPortIsAnEmptyBus) {
    FakeDevice& device = AddPort("parport0", "888\t0\n");
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    // A copy, taken after the claim, so that the comparison below sees only what the register
    // accesses add.
    const auto before = device.ioctls;

    // Both are standard bases with no port listed at them; base + 2 is the control register.
    for (const std::uint32_t base : {0x278u, 0x3BCu}) {
        binding.driver->WriteRegister(base, 0x12);
        binding.driver->WriteRegister(base + 2, 0x12);
        // 0xFF although 0x12 was just written: writes to an empty address are dropped, not
        // remembered.
        EXPECT_EQ(binding.driver->ReadRegister(base + 2), 0xFF);
        EXPECT_EQ(binding.driver->ReadRegister(base), 0xFF);
    }
    EXPECT_EQ(device.ioctls, before);
    EXPECT_EQ(diagnostics.str(), "") << "nothing to say about an empty slot";
}

// Shows both halves: an unmapped card is left alone but reported with the setting that would use
// it, and the mapped card answers at the address it was given.
TEST_F(PpdevTest, ACardAtItsOwnAddressServesTheStandardAddressLptioMapGivesIt) {
    FakeDevice& card = AddPort("parport1", "53264\t53256\n");  // 0xD010
    {
        // The inner scope ends this binding before the second one is made.
        lptio::Binding unmapped = Bind();
        ASSERT_NE(unmapped.driver, nullptr) << unmapped.error;
        // A port at a non-standard address is not claimed on a guess; only LPTIO_MAP brings it
        // into use.
        EXPECT_EQ(card.opens, 0);
        EXPECT_NE(diagnostics.str().find("0xD010"), std::string::npos) << diagnostics.str();
        // The hint is a complete setting with this machine's device path, ready to be copied.
        EXPECT_NE(diagnostics.str().find("LPTIO_MAP=378=" + root.Dev("parport1")),
                  std::string::npos)
            << diagnostics.str();
    }
    // The map gives 0x3BC rather than the suggested 0x378, so the test cannot pass through some
    // fixed default.
    lptio::Binding mapped = Bind({{0x3BC, root.Dev("parport1")}});
    ASSERT_NE(mapped.driver, nullptr) << mapped.error;
    mapped.driver->WriteRegister(0x3BC, 0x5C);
    EXPECT_EQ(card.data, 0x5C);
    // The card serves the mapped address alone; 0x378 stays an empty bus.
    EXPECT_EQ(mapped.driver->ReadRegister(0x378), 0xFF);
}

// The kernel lists parport0 at 0x378, but an explicit mapping for that address wins.
TEST_F(PpdevTest, LptioMapTakesAnAddressAwayFromTheKernelPortAtIt) {
    FakeDevice& onboard = AddPort("parport0", "888\t0\n");
    FakeDevice& card = AddPort("parport1", "53264\t0\n");
    lptio::Binding binding = Bind({{0x378, root.Dev("parport1")}});
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    binding.driver->WriteRegister(0x378, 0x42);
    EXPECT_EQ(card.data, 0x42);
    EXPECT_EQ(onboard.opens, 0) << "both on $378 would be ambiguous";
}

TEST_F(PpdevTest, ReleasesAndClosesItsDevicesWhenItGoes) {
    FakeDevice& device = AddPort("parport0", "888\t0\n");
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    // Ending the driver is enough to let go of the port, even while the Binding object itself
    // lives on.
    binding.driver.reset();
    // The release must be the last ioctl, and it has to come before the close.
    EXPECT_EQ(device.ioctls.back(), (IoctlCall{PPRELEASE, 0}));
    EXPECT_EQ(device.closes, 1);
}

TEST_F(PpdevTest, ADeviceThatFailsLaterIsAnEmptyBusAndSaidOnce) {
    FakeDevice& device = AddPort("parport0", "888\t0\n");
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    // Set after Bind, so the claim succeeds and only later accesses fail.
    device.io_error = ENODEV;  // unplugged

    // The binding holds the backend weakly, so lock() gives a pointer only while the driver still
    // exists.
    const std::shared_ptr<const lptio::PortBackend> backend = binding.backend.lock();
    ASSERT_NE(backend, nullptr);
    // The port still counts as answering here: the loss is noticed by the first access that fails,
    // not in advance.
    EXPECT_TRUE(backend->Answers(0x378));
    binding.driver->WriteRegister(0x378, 0x01);
    EXPECT_FALSE(backend->Answers(0x378)) << "a service's health must see the port gone";
    EXPECT_EQ(backend->Failures(), 1U);
    // After the failure, reads give 0xFF and writes go nowhere, as on an address without a port.
    EXPECT_EQ(binding.driver->ReadRegister(0x37A), 0xFF);
    binding.driver->WriteRegister(0x37A, 0x01);
    EXPECT_EQ(binding.driver->ReadRegister(0x378), 0xFF);

    const std::string said = diagnostics.str();
    EXPECT_NE(said.find(root.Dev("parport0")), std::string::npos) << said;
    EXPECT_NE(said.find(std::strerror(ENODEV)), std::string::npos) << said;
    // Equal first and last positions mean at most one prefix in the text; the two checks above
    // already prove that something was said.
    EXPECT_EQ(said.find("lptio:"), said.rfind("lptio:")) << "said more than once: " << said;
}

// One way a port can be unusable at start, and what the message must say.
struct FailureCase {
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    std::function<void(PpdevTest&)> arrange;  // parport0 at $378 is listed already
    int error;                                // whose strerror the message carries
    const char* fix;
};

// PpdevTest derives from the plain ::testing::Test, so the parameter support has to be added here
// for TEST_P to work.
class PpdevFailureTest : public PpdevTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PpdevFailureTest, BindingFailsWithDeviceAddressSystemErrorAndFix) {
    // Only the kernel's listing is made here, not the device file as AddPort would do; each case
    // decides whether and how the device exists.
    root.AddKernelPort("parport0", "888\t0\n");
    GetParam().arrange(*this);
    const lptio::Binding binding = Bind();
    EXPECT_EQ(binding.driver, nullptr) << "never a fallback to the simulated board";
    EXPECT_NE(binding.error.find(root.Dev("parport0")), std::string::npos) << binding.error;
    EXPECT_NE(binding.error.find("$378"), std::string::npos) << binding.error;
    // The text comes from strerror, not from a literal, so the check does not depend on the C
    // library's wording.
    EXPECT_NE(binding.error.find(std::strerror(GetParam().error)), std::string::npos)
        << binding.error;
    EXPECT_NE(binding.error.find(GetParam().fix), std::string::npos) << binding.error;
}

// The holder named in devices/active decides the advice: lp0 means unloading the printer driver,
// ppdev1 means ending another program, and other names are quoted as they stand.
INSTANTIATE_TEST_SUITE_P(
    Start, PpdevFailureTest,
    ::testing::Values(
        FailureCase{
            "NoPermission",
            [](PpdevTest& t) { t.system->AddDevice(t.root.Dev("parport0")).open_error = EACCES; },
            EACCES, "Add your user to the lp group"},
        // No fake device: the real open finds no such file in the folder.
        FailureCase{"DeviceFileMissing", [](PpdevTest&) {}, ENOENT,
                    "kernel lists parport0 but its device file is missing: load the ppdev module"},
        FailureCase{"HeldByLp",
                    [](PpdevTest& t) {
                        // The fake device itself would grant a claim; it is the listed holder
                        // alone that makes the port busy, and the EBUSY text is reported without a
                        // system call having failed.
                        t.system->AddDevice(t.root.Dev("parport0"));
                        t.root.SetActive("parport0", "lp0\n");
                    },
                    EBUSY, "(held by lp0: the printer driver). Unload it (sudo modprobe -r lp)"},
        FailureCase{"HeldByAnotherPpdevProgram",
                    [](PpdevTest& t) {
                        t.system->AddDevice(t.root.Dev("parport0"));
                        t.root.SetActive("parport0", "ppdev1\n");
                    },
                    EBUSY,
                    "(held by ppdev1: another program that uses the port through ppdev, for "
                    "example the Tarnwick window, tarnwick-ctl or tarnwickd). End that program"},
        FailureCase{"HeldByAnotherKernelDriver",
                    [](PpdevTest& t) {
                        t.system->AddDevice(t.root.Dev("parport0"));
                        t.root.SetActive("parport0", "pps_parport\n");
                    },
                    EBUSY, "(held by pps_parport: the kernel driver of that name). Unload"},
        // Not listed as active, yet the claim is not granted.
        FailureCase{
            "ClaimNeverGranted",
            [](PpdevTest& t) { t.system->AddDevice(t.root.Dev("parport0")).claim_blocks = true; },
            EBUSY, "Another program or driver holds the port"},
        FailureCase{
            "OpenBusy",
            [](PpdevTest& t) { t.system->AddDevice(t.root.Dev("parport0")).open_error = EBUSY; },
            EBUSY, "unload the lp module"},
        FailureCase{
            "HeldExclusively",
            [](PpdevTest& t) { t.system->AddDevice(t.root.Dev("parport0")).claim_error = ENXIO; },
            ENXIO, "Another driver holds the port for itself"},
        FailureCase{
            "NotAParallelPort",
            [](PpdevTest& t) { t.system->AddDevice(t.root.Dev("parport0")).claim_error = ENOTTY; },
            ENOTTY, "not a parallel port"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The active list is looked at before the device, so a known holder costs no open and no claim.
TEST_F(PpdevTest, ABusyPortIsNotEvenOpened) {
    FakeDevice& device = AddPort("parport0", "888\t0\n");
    root.SetActive("parport0", "ppdev0\n");
    EXPECT_EQ(Bind().driver, nullptr);
    EXPECT_EQ(device.opens, 0) << "PPCLAIM would block until the holder lets go";
}

TEST_F(PpdevTest, AClaimThatIsNotGrantedGivesUpAfterTheGraceAndClosesTheDevice) {
    FakeDevice& device = AddPort("parport0", "888\t0\n");
    // Nobody is listed as holder, so only the claim itself can reveal that the port is taken.
    device.claim_blocks = true;
    EXPECT_EQ(Bind().driver, nullptr);
    // Exactly one attempt, limited to the grace, even though the requested wait is zero.
    EXPECT_EQ(system->claim_limits, std::vector<std::chrono::milliseconds>{lptio::kClaimGrace});
    // Closing takes the timed-out claim out of the kernel's queue; left open, it could still be
    // granted later and block others.
    EXPECT_EQ(device.closes, 1);
}

// A claim that waits for a port another device holds, until `held_for`
// has passed on the fake clock (never, when it outlasts the wait).
struct WaitCase {
    const char* name;
    bool listed;  // whether devices/active names the holder; if not, only PPCLAIM blocks
    // Counted from the start of the test on the fake clock; an hour stands for a holder that
    // stays.
    std::chrono::milliseconds held_for;
    std::chrono::milliseconds wait;
    // When granted: how long after the holder let go, at most.
    std::optional<std::chrono::milliseconds> granted_within;
    const char* message;  // when not granted
};

// Without this overload GoogleTest would print a failing case as raw bytes. It must stay in the
// same namespace as WaitCase to be found.
void PrintTo(const WaitCase& c, std::ostream* out) {
    *out << c.name;
}

class PpdevWaitTest : public PpdevTest, public ::testing::WithParamInterface<WaitCase> {};

// Runs one holder scenario and checks two things at once: whether the port was granted in time,
// and that the waiting itself did not disturb the holder.
TEST_P(PpdevWaitTest, WaitsForTheHolderWithoutEverQueueingInTheKernel) {
    const WaitCase& c = GetParam();
    FakeDevice& device = AddPort("parport0", "888\t0\n");
    const std::int64_t start = system->now_ns;
    // Cuts the fake nanosecond clock down to whole milliseconds, the unit of the case table.
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(system->now_ns - start));
    };
    // The claim blocks in listed cases too, so ignoring devices/active would show up as claims
    // that time out.
    device.claim_blocks = true;
    if (c.listed) {
        root.SetActive("parport0", "ppdev0\n");
    }
    // Must be in place before Bind, because the waiting happens inside that call. Once the clock
    // passes held_for, the holder lets go both in the claim and in the listing.
    system->on_clock_moved = [&] {
        if (elapsed() >= c.held_for) {
            device.claim_blocks = false;
            root.SetActive("parport0", "none\n");
        }
    };

    const lptio::Binding binding = Bind({}, c.wait);

    EXPECT_EQ(device.claims_after_timeout, 0)
        << "a device whose claim timed out is still queued; it must be closed, not claimed again";
    // Holds for both outcomes: the claims' own time counts towards the wait and does not come on
    // top of it.
    EXPECT_LE(elapsed(), c.wait);
    for (const auto limit : system->claim_limits) {
        EXPECT_LE(limit, lptio::kClaimGrace) << "a claim that sleeps stops the holder's ioctls";
    }
    if (c.listed) {
        // One claim is allowed for the moment the listing clears; a holder that stays listed
        // should lead to none.
        EXPECT_LE(system->claim_limits.size(), 1u) << "claimed while the kernel listed a holder";
    }
    if (c.granted_within) {
        ASSERT_NE(binding.driver, nullptr) << binding.error;
        // Example: a listed holder that ends at 3000 ms must be followed by a grant no later than
        // 3000 ms plus kClaimPoll.
        EXPECT_LE(elapsed() - c.held_for, *c.granted_within);
        // Failed attempts may open and close the device several times; exactly one descriptor, the
        // claimed one, may remain.
        EXPECT_EQ(device.opens, device.closes + 1);
        // A real write proves that the descriptor left open is the one the driver uses.
        binding.driver->WriteRegister(0x378, 0x42);
        EXPECT_EQ(device.data, 0x42);
    } else {
        EXPECT_EQ(binding.driver, nullptr);
        EXPECT_NE(binding.error.find(c.message), std::string::npos) << binding.error;
        // After giving up, no descriptor may stay behind, since it could still sit in the claim
        // queue.
        EXPECT_EQ(device.opens, device.closes);
    }
}

// A listed holder's end is seen at the next poll, hence kClaimPoll. An unlisted one shows only
// through claim attempts, so its limit allows a grace as well. The two hour-long holders outlast
// waits of 1500 and 1000 ms, and the message repeats that number.
INSTANTIATE_TEST_SUITE_P(
    Claim, PpdevWaitTest,
    ::testing::Values(
        WaitCase{"ListedHolderEndsInTime", true, std::chrono::milliseconds(3000),
                 std::chrono::milliseconds(20000), lptio::kClaimPoll, ""},
        WaitCase{"ListedHolderOutlastsTheWait", true, std::chrono::hours(1),
                 std::chrono::milliseconds(1500), std::nullopt,
                 "still after waiting 1500 ms (held by ppdev0: another program"},
        // Free by devices/active, but another claimant got there first.
        WaitCase{"UnlistedClaimantEndsInTime", false, std::chrono::milliseconds(700),
                 std::chrono::milliseconds(20000), lptio::kClaimGrace + lptio::kClaimPoll, ""},
        WaitCase{"UnlistedClaimantOutlastsTheWait", false, std::chrono::hours(1),
                 std::chrono::milliseconds(1000), std::nullopt,
                 "still after waiting 1000 ms. Another program or driver holds the port"}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

// The port is both held and forbidden; waiting could cure only the first, so the permission error
// is reported straight away.
TEST_F(PpdevTest, WaitingReportsADeviceThatCannotBeOpenedAtOnce) {
    AddPort("parport0", "888\t0\n").open_error = EACCES;
    root.SetActive("parport0", "ppdev0\n");
    const std::int64_t start = system->now_ns;
    const lptio::Binding binding = Bind({}, std::chrono::milliseconds(20000));
    EXPECT_EQ(binding.driver, nullptr);
    EXPECT_NE(binding.error.find("Add your user to the lp group"), std::string::npos)
        << binding.error;
    // The fake clock moves only when something waits, so exact equality is a fair check.
    EXPECT_EQ(system->now_ns, start) << "no wait for a port that cannot be used anyway";
}

// devices/active goes by the kernel's port name, so the link relayboard has to be followed to
// parport0 before its holder can be found.
TEST_F(PpdevTest, AMappedSymlinkIsResolvedBeforeTheBusyCheck) {
    FakeDevice& device = AddPort("parport0", "888\t0\n");
    std::filesystem::create_symlink(root.Dev("parport0"), root.Dev("relayboard"));
    root.SetActive("parport0", "ppdev0\n");
    const lptio::Binding busy = Bind({{0x378, root.Dev("relayboard")}});
    EXPECT_EQ(busy.driver, nullptr);
    // The message gives both names: the one the user wrote and the one the kernel uses.
    EXPECT_NE(busy.error.find(root.Dev("relayboard") + " (that is " + root.Dev("parport0") + ")"),
              std::string::npos)
        << busy.error;
    EXPECT_NE(busy.error.find("held by ppdev0"), std::string::npos) << busy.error;
    EXPECT_EQ(device.opens, 0);

    root.SetActive("parport0", "none\n");
    // The kernel lists parport0 at 0x378, but the map puts it at 0x278, this time through the
    // link.
    lptio::Binding binding = Bind({{0x278, root.Dev("relayboard")}});
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    binding.driver->WriteRegister(0x278, 0x27);
    EXPECT_EQ(device.data, 0x27);
    EXPECT_EQ(device.opens, 1) << "the kernel's parport0 is the mapped device, not a second one";
    // The mapping moved the device, so its own address is now empty; serving both would mean
    // claiming one port twice.
    EXPECT_EQ(binding.driver->ReadRegister(0x378), 0xFF);
}

TEST_F(PpdevTest, OneDeviceUnderTwoNamesInLptioMapIsRefused) {
    FakeDevice& device = AddPort("parport0", "888\t0\n");
    std::filesystem::create_symlink(root.Dev("parport0"), root.Dev("relayboard"));
    // The two path strings differ, so comparing text would miss the clash; the devices behind them
    // must be compared.
    const lptio::Binding binding =
        Bind({{0x378, root.Dev("parport0")}, {0x278, root.Dev("relayboard")}});
    EXPECT_EQ(binding.driver, nullptr);
    EXPECT_NE(binding.error.find("the same device"), std::string::npos) << binding.error;
    // Refused while the map is being checked, before any port is touched.
    EXPECT_EQ(device.opens, 0);
}

TEST_F(PpdevTest, TheDataRegisterReadsBackWhatTheLastLatchWrote) {
    FakeDevice& device = AddPort("parport0", "888\t0\n");
    device.data = 0x05;  // left by an earlier program
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    // The first read already gives the device's byte, so the backend does not start from an
    // assumed zero.
    EXPECT_EQ(binding.driver->ReadRegister(0x378), 0x05);
    EXPECT_EQ(device.ioctls.back(), (IoctlCall{PPRDATA, 0x05}));

    board::RelayController controller(*binding.driver);
    controller.StartUp();
    // Relays 2 and 8 are bits 1 and 7: 0x02 | 0x80 is 0x82. The 0x05 left in the register is not
    // merged in, which would give 0x87.
    controller.ToggleRelay(2);
    controller.ToggleRelay(8);
    controller.LatchRelayState();
    EXPECT_EQ(binding.driver->ReadRegister(0x378), 0x82);
    // The value came from a fresh PPRDATA, not from a remembered write.
    EXPECT_EQ(device.ioctls.back(), (IoctlCall{PPRDATA, 0x82}));
}

TEST_F(PpdevTest, AUsbPrinterAdapterInLptioMapIsRefused) {
    FakeDevice& adapter = system->AddDevice("/dev/usb/lp0");
    // The adapter opens normally but does not know PPCLAIM, so the refusal can come only after the
    // open; hence the single close below.
    adapter.claim_error = ENOTTY;
    const lptio::Binding binding = Bind({{0x378, "/dev/usb/lp0"}});
    EXPECT_EQ(binding.driver, nullptr);
    EXPECT_NE(binding.error.find("/dev/usb/lp0 for the port at $378 (from LPTIO_MAP)"),
              std::string::npos)
        << binding.error;
    EXPECT_NE(binding.error.find("cannot drive the data lines"), std::string::npos)
        << binding.error;
    EXPECT_EQ(adapter.closes, 1);
}

// The missing device was named by the map, so the advice is to check LPTIO_MAP, not to load ppdev
// as for a port the kernel lists.
TEST_F(PpdevTest, AMissingMappedDeviceSaysToCheckLptioMap) {
    const lptio::Binding binding = Bind({{0x278, root.Dev("parport7")}});
    EXPECT_EQ(binding.driver, nullptr);
    EXPECT_NE(binding.error.find(root.Dev("parport7") + " for the port at $278"), std::string::npos)
        << binding.error;
    EXPECT_NE(binding.error.find(std::strerror(ENOENT)), std::string::npos) << binding.error;
    EXPECT_NE(binding.error.find("Check the device in LPTIO_MAP"), std::string::npos)
        << binding.error;
}

TEST_F(PpdevTest, ALaterFailureReleasesThePortsClaimedBeforeIt) {
    FakeDevice& first = AddPort("parport0", "888\t0\n");
    // parport0 has to be claimed before this port fails; the check on first.ioctls.back() relies
    // on that order, since the list would be empty otherwise.
    AddPort("parport1", "632\t0\n").open_error = EACCES;
    EXPECT_EQ(Bind().driver, nullptr);
    // A failed bind must undo its earlier claims, or parport0 would stay locked for other
    // programs.
    EXPECT_EQ(first.ioctls.back(), (IoctlCall{PPRELEASE, 0}));
    EXPECT_EQ(first.closes, 1);
}

TEST_F(PpdevTest, AskingForPpdevWithoutAnyPortFailsAndSaysWhatToLoad) {
    root.RemoveParportFolder();
    const lptio::Binding binding = Bind();
    EXPECT_EQ(binding.driver, nullptr);
    EXPECT_NE(binding.error.find(root.paths().parport_proc + ": " + std::strerror(ENOENT)),
              std::string::npos)
        << binding.error;
    EXPECT_NE(binding.error.find("sudo modprobe parport_pc ppdev"), std::string::npos)
        << binding.error;
    // The simulator is only suggested: an explicit choice of ppdev ends in an error, not in a
    // silent switch.
    EXPECT_NE(binding.error.find("LPTIO_DRIVER=sim"), std::string::npos) << binding.error;
}

}  // namespace
