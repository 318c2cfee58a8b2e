#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bench/measured_process.h"
#include "bench/scratch_folder.h"

namespace bench {

// One tarnwickd on a simulated board of its own, started with a config file
// and a board profile (TARNWICK_BOARD_CONFIG) that the scenario writes, in a
// throw-away folder that also holds its control socket and its trace.
class ConfiguredService {
public:
    struct Setup {
        std::string config;   // tarnwickd.conf's lines
        std::string profile;  // board.conf's lines
        // Port accesses into TracePath() (LPTIO_TRACE): only where the board's
        // own times are the figure, as a trace line is one more write per access.
        bool traced = false;
    };

    // Throws std::runtime_error when it cannot be started.
    ConfiguredService(const std::string& service, const Setup& setup);

    std::string SocketPath() const;
    std::filesystem::path TracePath() const;
    const std::filesystem::path& Folder() const { return folder_.Path(); }
    MeasuredProcess& Process() { return process_; }

private:
    static std::vector<std::string> Written(const std::filesystem::path& folder,
                                            const std::string& service, const Setup& setup);
    static std::vector<std::string> EnvironmentIn(const std::filesystem::path& folder, bool traced);

    ScratchFolder folder_;
    MeasuredProcess process_;
};

}  // namespace bench
