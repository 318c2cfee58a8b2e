#include "bench/xvfb_server.h"

#include <stdexcept>

namespace bench {

XvfbServer::XvfbServer(std::chrono::seconds timeout)
    // -displayfd makes Xvfb choose a free display and print its number on
    // the given descriptor once it is ready, so there is no race with other
    // servers on this machine and no polling for the socket.
    : server_({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
              ChildProcess::Stderr::kDiscard) {
    std::string output;
    if (!server_.ReadUntilLine(output, "", std::chrono::steady_clock::now() + timeout)) {
        throw std::runtime_error(
            "Xvfb did not start; install it with tools/install-deps.sh bench, or run "
            "'Xvfb -displayfd 1' by hand to see why");
    }
    display_ = ":" + output.substr(0, output.find('\n'));
}

XvfbServer::~XvfbServer() {
    server_.Stop();
}

}  // namespace bench
