#include "bench/benched_service.h"

#include <fstream>
#include <stdexcept>

namespace bench {

BenchedService::BenchedService(const std::string& service,
                               const std::vector<std::string>& arguments)
    : environment_{"LPTIO_DRIVER=sim", "LPTIO_SIM_FILE=" + (folder_.Path() / "board").string(),
                   "TARNWICK_SOCKET_DIR=" + (folder_.Path() / "run").string()},
      process_(Started(folder_.Path(), service, arguments), environment_) {}

std::string BenchedService::SocketPath() const {
    return (folder_.Path() / "run" / "378.sock").string();
}

std::vector<std::string> BenchedService::Started(const std::filesystem::path& folder,
                                                 const std::string& service,
                                                 const std::vector<std::string>& arguments) {
    const std::filesystem::path config = folder / "tarnwickd.conf";
    if (!std::ofstream{config}) {
        throw std::runtime_error("cannot write " + config.string());
    }
    std::vector<std::string> argv = {service, "--config", config.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

}  // namespace bench
