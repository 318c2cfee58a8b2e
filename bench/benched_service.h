#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bench/measured_process.h"
#include "bench/scratch_folder.h"

namespace bench {

// One tarnwickd on a simulated board of its own, in a throw-away folder that
// also holds its control socket, with an empty config file so that nothing
// in /etc/tarnwick changes the run. Two of them run side by side without
// seeing each other.
class BenchedService {
public:
    enum class Trace { kOff, kOn };

    // Starts `service` with `arguments` after its --config, with its port
    // accesses traced (LPTIO_TRACE) into TracePath() for kOn. Throws
    // std::runtime_error when it cannot be started.
    BenchedService(const std::string& service, const std::vector<std::string>& arguments,
                   Trace trace = Trace::kOff);

    // The board file, the socket folder and the driver, for a ctl that is
    // to go through this service.
    const std::vector<std::string>& Environment() const { return environment_; }
    std::string SocketPath() const;
    std::filesystem::path TracePath() const;
    const std::filesystem::path& Folder() const { return folder_.Path(); }
    MeasuredProcess& Process() { return process_; }

private:
    static std::vector<std::string> EnvironmentIn(const std::filesystem::path& folder, Trace trace);
    static std::vector<std::string> Started(const std::filesystem::path& folder,
                                            const std::string& service,
                                            const std::vector<std::string>& arguments);

    ScratchFolder folder_;
    std::vector<std::string> environment_;
    MeasuredProcess process_;
};

}  // namespace bench
