/*
 * Checks that the driver turns absolute port addresses into a base and a register, and lets
 * nothing else through to the backend. A recording backend notes each access in order, so a test
 * compares what arrived with what it asked for, or sees that nothing arrived. Waiting goes through
 * the fake system calls, whose clock shows the time spent.
 */
#include "lptio/port_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fake_system_calls.h"

namespace {

using lptio::Register;

// A backend that records what reaches it and answers every read with 0x5A.
class RecordingBackend : public lptio::PortBackend {
public:
    struct Access {
        char kind;
        std::uint32_t base;
        Register reg;
        std::uint8_t value;
        friend bool operator==(const Access&, const Access&) = default;
    };

    lptio::BackendKind Kind() const override { return lptio::BackendKind::kRawIo; }
    std::uint8_t Read(std::uint32_t base, Register reg) override {
        // The fixed answer differs from the 0xFF of a refused read, so a test can tell who
        // answered.
        accesses.push_back({'R', base, reg, 0x5A});
        return 0x5A;
    }
    void Write(std::uint32_t base, Register reg, std::uint8_t value) override {
        accesses.push_back({'W', base, reg, value});
    }

    std::vector<Access> accesses;
};

class PortDriverTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    std::shared_ptr<lptiotest::FakeSystemCalls> system =
        std::make_shared<lptiotest::FakeSystemCalls>();
    lptio::PortDriver driver{backend, system};
};

TEST_F(PortDriverTest, PassesDataAndControlRegistersOfEveryStandardPort) {
    // The data register is at the base and the control register at base + 2, for example 0x378 and
    // 0x37A.
    for (const std::uint32_t base : {0x378u, 0x278u, 0x3BCu}) {
        backend->accesses.clear();
        driver.WriteRegister(base, 0x81);
        EXPECT_EQ(driver.ReadRegister(base + 2), 0x5A);
        driver.WriteRegister(base + 2, 0xDE);
        EXPECT_EQ(driver.ReadRegister(base), 0x5A);
        const std::vector<RecordingBackend::Access> expected = {
            {'W', base, Register::kData, 0x81},
            {'R', base, Register::kControl, 0x5A},
            {'W', base, Register::kControl, 0xDE},
            {'R', base, Register::kData, 0x5A},
        };
        EXPECT_EQ(backend->accesses, expected) << std::hex << base;
    }
}

TEST_F(PortDriverTest, RefusesEveryOtherAddressAsAnEmptyBus) {
    // 888 is 0x378, so 888 + 0x10000 is 0x10378: cut to 16 bits it would hit a real data register.
    // The address has to be compared in full width.
    const std::uint32_t refused[] = {
        0x379,         0x27B,      0x3BD,  // status registers
        0x37B,         0x27C,      0x3BF,  // next to a port
        0x0,           0x1,        0x400,  // far away
        0xD010,        0xD012,             // a PCI card's own port
        0xFFFFFFFF,    0xFFFFFFFE,         // would wrap around to base - 2
        888 + 0x10000, 0x378 - 2,          // look alike in the low bits
    };
    for (const std::uint32_t port : refused) {
        EXPECT_EQ(driver.ReadRegister(port), 0xFF) << std::hex << port;
        driver.WriteRegister(port, 0x00);
    }
    // Covers the writes as well, which return nothing that could show they were refused.
    EXPECT_TRUE(backend->accesses.empty());
}

TEST_F(PortDriverTest, SleepWaitsOnTheMonotonicClock) {
    const std::int64_t start = system->now_ns;
    driver.Wait(50);
    // 50 ms are 50'000'000 ns, and the fake clock moves by exactly that without real waiting.
    EXPECT_EQ(system->now_ns - start, 50'000'000);
    EXPECT_TRUE(backend->accesses.empty());
}

TEST_F(PortDriverTest, SaysWhichBackendItRunsOn) {
    EXPECT_EQ(driver.Kind(), lptio::BackendKind::kRawIo);
}

}  // namespace
