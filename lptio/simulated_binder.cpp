/*
 * Picks the simulated board's storage: without a file path the board lives in memory, otherwise it
 * starts from the ports that opening the board file yields.
 */
#include "lptio/simulated_binder.h"

#include <utility>

#include "lptio/board_file.h"
#include "lptio/simulated_board.h"

namespace lptio {

BackendResult BindSimulated(const DriverSettings& settings, std::shared_ptr<SystemCalls> system,
                            std::chrono::milliseconds claim_wait, bool read_only,
                            std::ostream& diagnostics) {
    if (!settings.sim_file_path) {
        return {std::make_shared<SimulatedBoard>(), {}};
    }
    BoardFile::Opened opened = BoardFile::Open(*settings.sim_file_path, std::move(system),
                                               claim_wait, read_only, diagnostics);
    if (!opened.file) {
        return {nullptr, std::move(opened.error)};
    }
    // The board takes ownership of the open file, so the file lasts as long as the board.
    return {std::make_shared<SimulatedBoard>(opened.ports, std::move(opened.file)), {}};
}

}  // namespace lptio
