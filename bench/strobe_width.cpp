/*
 * Times strobe pulses by putting a timestamping port between the relay controller and the port
 * driver, then comparing the gap between two control writes with the nominal strobe time. One
 * overshoot is collected per latch and summarised at the end, so `latches` must be at least 1.
 */
#include "bench/strobe_width.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/statistics.h"
#include "bench/timestamping_port.h"
#include "board/relay_controller.h"
#include "lptio/port_driver.h"
#include "lptio/posix_system_calls.h"
#include "lptio/simulated_board.h"

namespace bench {

StrobeWidth MeasureStrobeWidth(int latches) {
    lptio::PortDriver driver(std::make_shared<lptio::SimulatedBoard>(),
                             std::make_shared<lptio::PosixSystemCalls>());
    TimestampingPort port(driver);
    board::RelayController controller(port);
    controller.StartUp();

    constexpr double kStrobeMs = board::RelayController::kStrobeTimeMs;
    std::vector<double> over_ms;
    port.Reserve(2);
    for (int i = 0; i < latches; ++i) {
        // Drops the times of start-up and of the previous latch, so that exactly this latch's two
        // remain.
        port.ClearTimes();
        // Cycles through relays 1 to kRelayCount.
        controller.ToggleRelay(1 + i % board::RelayController::kRelayCount);
        controller.LatchRelayState();
        const auto& times = port.ControlWriteTimes();
        if (times.size() != 2) {
            throw std::logic_error("a latch made " + std::to_string(times.size()) +
                                   " control writes, not 2");
        }
        // Nanoseconds to milliseconds: with a strobe time of 50, writes 50,080,000 ns apart give
        // 0.08.
        over_ms.push_back(static_cast<double>(times[1] - times[0]) / 1e6 - kStrobeMs);
    }
    return {latches, Median(over_ms), Percentile(over_ms, 99)};
}

}  // namespace bench
