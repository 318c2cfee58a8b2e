/*
 * Starts a service inside a throw-away folder, after writing its config file and board profile
 * there. The arguments and the environment both point into that folder, and the path getters
 * rebuild the same names, so a name changed in one place must change in the other.
 */
#include "bench/configured_service.h"

#include <fstream>
#include <stdexcept>

namespace bench {

namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path);
    // A failed open leaves the stream failed, so this one test covers the open as well as the
    // insert.
    if (!(file << text)) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace

// `folder_` is declared before `process_`, so it exists when Written fills it, and it outlives the
// process on destruction.
ConfiguredService::ConfiguredService(const std::string& service, const Setup& setup)
    : process_(Written(folder_.Path(), service, setup),
               EnvironmentIn(folder_.Path(), setup.traced)) {}

std::string ConfiguredService::SocketPath() const {
    return (folder_.Path() / "run" / "378.sock").string();
}

std::filesystem::path ConfiguredService::TracePath() const {
    return folder_.Path() / "trace";
}

std::vector<std::string> ConfiguredService::Written(const std::filesystem::path& folder,
                                                    const std::string& service,
                                                    const Setup& setup) {
    const std::filesystem::path config = folder / "tarnwickd.conf";
    WriteText(config, setup.config);
    WriteText(folder / "board.conf", setup.profile);
    return {service, "--config", config.string()};
}

std::vector<std::string> ConfiguredService::EnvironmentIn(const std::filesystem::path& folder,
                                                          bool traced) {
    std::vector<std::string> environment{
        "LPTIO_DRIVER=sim", "LPTIO_SIM_FILE=" + (folder / "board").string(),
        "TARNWICK_SOCKET_DIR=" + (folder / "run").string(),
        "TARNWICK_BOARD_CONFIG=" + (folder / "board.conf").string()};
    if (traced) {
        environment.push_back("LPTIO_TRACE=" + (folder / "trace").string());
    }
    return environment;
}

}  // namespace bench
