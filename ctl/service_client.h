#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/service_protocol.h"

namespace ctl {

// How long the service may take to answer a request (or to take the
// connection): it answers once its latch is done, in well under a second,
// so a service that takes longer hangs.
inline constexpr std::chrono::seconds kServiceAnswerLimit{5};

// The longest line read from the service, its "\n" included: far more than
// an answer with the names of a 64 KiB board profile, each character
// escaped, or the whole history with a lock's longest reason in each entry,
// takes. A longer one is no line of the protocol.
inline constexpr std::size_t kLongestServiceLine = std::size_t{4} << 20;

// ctl's end of the control socket of the tarnwickd that serves one port.
class ServiceClient {
public:
    using Clock = std::chrono::steady_clock;

    struct Opened {
        std::unique_ptr<ServiceClient> client;  // when the service took the connection
        bool no_service = false;  // no socket, or a stale one: nothing serves the port
        std::string error;        // neither: what keeps ctl from the service, and the fix
    };

    // Connects to the service for the port at `port_address`.
    static Opened Open(std::int32_t port_address);

    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // Sends one whole request line (with its "\n"); an error message, or empty.
    std::string Send(std::string_view line);

    struct Received {
        enum class Kind { kLine, kSignal, kClosed, kTimedOut, kFailed };
        Kind kind = Kind::kFailed;
        protocol::ServiceLine line;  // kLine
        std::string error;           // kClosed, kTimedOut, kFailed: the message
    };

    // The next line of the protocol from the service, waiting until
    // `deadline` (for ever without one), or kSignal as soon as `signal_fd`
    // (when not -1) is readable. Lines that are no line of the protocol are
    // passed over, so that events a later service adds do not stop this one.
    Received Next(std::optional<Clock::time_point> deadline, int signal_fd = -1);

    const std::string& Path() const { return path_; }

private:
    ServiceClient(int fd, std::string path);

    // Takes the next whole line out of `buffered_`, if there is one.
    std::optional<std::string> TakeLine();

    int fd_;
    std::string path_;
    std::string buffered_;
};

}  // namespace ctl
