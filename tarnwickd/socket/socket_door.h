#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/service_protocol.h"
#include "relayops/command_executor.h"
#include "relayops/relay_status.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/log_limiter.h"

namespace tarnwickd {

// The board's control socket door: takes the clients of the listening
// socket, turns each request line into the one command for the executor that
// every door shares, and answers it; sends each watching client a line for
// every latch the executor makes, whichever door caused it, and a client the
// end of a pulse it started. Clients are served in turn, one line each, and
// no client can block the loop (see socket_limits.h). Drops are logged
// through `repeated`.
class SocketDoor : public relayops::LatchListener {
public:
    using Clock = EventLoop::Clock;

    // Everything passed in must outlive the door, `listening_fd` included;
    // it listens to the executor's latches from here on.
    SocketDoor(EventLoop& loop, relayops::CommandExecutor& executor, int listening_fd,
               const relayops::RelayNames& names, LogLimiter& repeated);
    // Sends each client what it is still owed, as far as it takes it at
    // once, and closes them all.
    ~SocketDoor() override;
    SocketDoor(const SocketDoor&) = delete;
    SocketDoor& operator=(const SocketDoor&) = delete;

    void Latched(const relayops::Latch& latch) override;

private:
    struct Client;

    void Accept();
    void Refuse(Client& client);
    void OnClient(Client& client, short revents);
    void ServeRound();
    void Serve(Client& client);
    void Answer(Client& client, const std::string& line);
    void Drop(Client& client, const std::string& cause, const std::string& why);
    void CloseSilent();
    void Prepare();
    void LogCommand(const Client& client, const relayops::Command& command,
                    const relayops::Execution& execution);
    protocol::BoardState State(std::uint8_t byte) const;

    EventLoop& loop_;
    relayops::CommandExecutor& executor_;
    int listening_fd_;
    const relayops::RelayNames& names_;
    LogLimiter& repeated_;
    std::vector<std::unique_ptr<Client>> clients_;
    EventLoop::SourceId listener_ = 0;
    EventLoop::SourceId serve_timer_ = 0;
    EventLoop::SourceId silence_timer_ = 0;
    EventLoop::SourceId resume_timer_ = 0;
    EventLoop::SourceId prepare_ = 0;
};

}  // namespace tarnwickd
