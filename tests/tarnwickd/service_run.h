#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace mqtttest {

// One tarnwickd process as a test runs it: a folder of its own with an
// empty config file and board profile, the simulated board in a file (which
// proves each latch) with its trace, the control socket in the folder.
class ServiceRun {
public:
    ServiceRun();
    ~ServiceRun();
    ServiceRun(const ServiceRun&) = delete;
    ServiceRun& operator=(const ServiceRun&) = delete;

    const std::string& Folder() const { return folder_; }
    std::string SocketPath() const { return folder_ + "/sockets/378.sock"; }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    void Write(const std::string& name, const std::string& text) const;

    // The service with `extra` arguments after the empty config file, its
    // output in `log`; not waited for.
    std::unique_ptr<ChildProcess> Launch(const std::vector<std::string>& extra = {},
                                         const std::map<std::string, std::string>& environment = {},
                                         const std::string& log = "service.log") const;

    // Launches the service and waits until its socket takes clients.
    ChildProcess& Start(const std::vector<std::string>& extra = {},
                        const std::map<std::string, std::string>& environment = {});
    ChildProcess& Process() { return *process_; }

    std::string Log(const std::string& name = "service.log") const;
    bool WaitForLog(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The byte $378's board latched last, -1 when none; and how many latches.
    int Latched() const;
    long Latches() const;
    // The bytes written to $378's data register, with the trace's times.
    std::vector<std::pair<long, int>> DataWrites() const;
    // How long the strobe was low in each latch, in the trace's microseconds.
    std::vector<long> StrobeWidths() const;

private:
    std::string folder_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace mqtttest
