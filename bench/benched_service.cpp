/*
 * Starts one service process inside a scratch folder and tells callers where its files lie. The
 * constructor builds the environment from the folder's path, then writes the config file and
 * starts the process. The members are set up in that order and destroyed in reverse, so the folder
 * outlives the process that uses it.
 */
#include "bench/benched_service.h"

#include <fstream>
#include <stdexcept>

namespace bench {

namespace {

const char* const kTraceName = "trace";

}  // namespace

BenchedService::BenchedService(const std::string& service,
                               const std::vector<std::string>& arguments, Trace trace)
    : environment_(EnvironmentIn(folder_.Path(), trace)),
      process_(Started(folder_.Path(), service, arguments), environment_) {}

std::vector<std::string> BenchedService::EnvironmentIn(const std::filesystem::path& folder,
                                                       Trace trace) {
    std::vector<std::string> environment{"LPTIO_DRIVER=sim",
                                         "LPTIO_SIM_FILE=" + (folder / "board").string(),
                                         "TARNWICK_SOCKET_DIR=" + (folder / "run").string()};
    // Only where the board's own times are the figure: a trace line is one
    // more write per port access.
    if (trace == Trace::kOn) {
        environment.push_back("LPTIO_TRACE=" + (folder / kTraceName).string());
    }
    return environment;
}

std::string BenchedService::SocketPath() const {
    return (folder_.Path() / "run" / "378.sock").string();
}

// Gives the path with Trace::kOff too, though the service is then not told to write there.
std::filesystem::path BenchedService::TracePath() const {
    return folder_.Path() / kTraceName;
}

std::vector<std::string> BenchedService::Started(const std::filesystem::path& folder,
                                                 const std::string& service,
                                                 const std::vector<std::string>& arguments) {
    const std::filesystem::path config = folder / "tarnwickd.conf";
    // Opening creates the file empty, and the temporary closes it at once, so it is in place
    // before the process starts.
    if (!std::ofstream{config}) {
        throw std::runtime_error("cannot write " + config.string());
    }
    std::vector<std::string> argv = {service, "--config", config.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

}  // namespace bench
