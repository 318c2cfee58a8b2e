#pragma once

#include <chrono>
#include <string>

#include "bench/child_process.h"

namespace bench {

// A virtual X display for the X11 figures: one Xvfb for the whole run, which
// picks a free display number itself and is stopped when this goes away.
class XvfbServer {
public:
    // Returns once the server accepts connections. Throws std::runtime_error
    // when Xvfb is missing or does not come up within `timeout`.
    explicit XvfbServer(std::chrono::seconds timeout);
    ~XvfbServer();

    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // The DISPLAY value for the clients, e.g. ":1".
    const std::string& Display() const { return display_; }

private:
    ChildProcess server_;
    std::string display_;
};

}  // namespace bench
