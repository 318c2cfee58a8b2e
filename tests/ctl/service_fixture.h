#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "sim_board_fixture.h"

namespace ctltest {

// The board of SimBoardFixture served by the real tarnwickd, without a
// broker, its control socket in the folder's run/. The service reads a
// profile of its own, apart from ctl's, so that a test sees whose names
// ctl prints.
class ServiceFixture : public SimBoardFixture {
protected:
    ServiceFixture();

    // Starts tarnwickd for `port` (as --port takes it, "0x378") and waits
    // until its control socket takes connections; fails the test when it
    // does not within 10 s. `traced`: its port accesses go to trace_file_.
    // `options` go on its command line after the port.
    void StartService(const std::string& port = "0x378", bool traced = false,
                      const std::vector<std::string>& options = {});
    // Asks the service to stop (SIGTERM) and waits for its end.
    Finished StopService();

    // The control socket of the service for `port` ("378").
    std::filesystem::path SocketFor(const std::string& port) const;

    // Makes `text` the service's board profile.
    void WriteServiceProfile(const std::string& text) const;

    std::unique_ptr<ChildProcess> service_;
    std::filesystem::path service_output_;  // its stdout and stderr, less .out and .err

private:
    std::filesystem::path service_profile_;
    std::filesystem::path service_config_;
};

// Whether something listens on the local socket at `path`.
bool SocketAnswers(const std::filesystem::path& path);

}  // namespace ctltest
