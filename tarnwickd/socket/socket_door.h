#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/service_protocol.h"
#include "relayops/board_profile.h"
#include "tarnwickd/command_entry.h"
#include "tarnwickd/door.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/history.h"
#include "tarnwickd/service_log.h"
#include "tarnwickd/socket/control_socket.h"

namespace tarnwickd {

// The board's control socket door: takes the clients of the port's control
// socket, hands each request line to the command entry as the one command
// every door shares, with the client's credentials as its origin, and
// answers it; sends each watching client a line for every latch, whichever
// door caused it, and a client the end of a pulse or a cycle it started and
// the maximum on-time that ended its hold; and the history, to whoever asks.
// A client's holds end as it goes,
// however it goes. Clients are
// served in turn, one line each, and no client can block the loop (see
// socket_limits.h). Drops are warnings through the log's limiter.
class SocketDoor : public Door, public relayops::LatchListener {
public:
    using Clock = EventLoop::Clock;

    // Everything passed in must outlive the door. `profile` is read at each
    // use, so that names changed in place on a reload are the ones answered.
    // Peers in `admin_group` (a group's name; none when empty) are admins.
    SocketDoor(EventLoop& loop, CommandEntry& entry, std::int32_t port_address,
               const relayops::BoardProfile& profile, const History& history, ServiceLog& log,
               std::string admin_group = {});
    // Sends each client what it is still owed, as far as it takes it at
    // once, and closes them all; uses neither the entry nor the executor
    // (which may be gone).
    ~SocketDoor() override;
    SocketDoor(const SocketDoor&) = delete;
    SocketDoor& operator=(const SocketDoor&) = delete;

    // The socket's path and folder, and that the admins' group exists.
    std::optional<DoorError> Check() const override;
    // Opens the control socket (another service answering on it is kInUse)
    // and listens to the entry's latches; says so in the log on the loop's
    // first turn.
    std::optional<DoorError> Start() override;
    // Takes no new client; the requests of those connected are answered
    // with the entry's refusal.
    void StopTaking() override;
    // Removes the socket and sends each client what it is owed; requests
    // that still come are answered with the refusal until the door goes.
    void Flush() override;
    bool Flushed() const override;
    // The names are read from the profile at each use: nothing to take.
    std::optional<std::string> Reload(const ServiceOptions& fresh) override;
    std::string Status() const override;
    DoorHealth Health() const override;

    void Latched(const relayops::Latch& latch) override;

private:
    struct Client;

    void Accept();
    void Refuse(Client& client);
    void OnClient(Client& client, short revents);
    void ServeRound();
    void Serve(Client& client);
    void Reply(Client& client, const protocol::ServiceRequest& request,
               const Submission& submission);
    void AnswerHistory(Client& client, const protocol::ServiceRequest& request);
    // An answer with the board's details now.
    std::string AnswerLine(
        std::uint8_t byte, std::string_view id_json,
        std::optional<std::chrono::milliseconds> pulse_left = std::nullopt) const;
    // Tells `client` of each relay in `running` whose pulse or cycle has
    // ended, with `line`, and takes it out.
    void TellEnded(Client& client, std::uint8_t& running, const protocol::BoardState& state,
                   std::string (*line)(const protocol::BoardState&, int));
    void Forget(Client& client);
    void Answer(Client& client, const std::string& line);
    void Drop(Client& client, const std::string& cause, const std::string& why);
    void CloseSilent();
    void Prepare();
    std::size_t Watchers() const;
    protocol::BoardState State(std::uint8_t byte) const;

    EventLoop& loop_;
    CommandEntry& entry_;
    std::int32_t port_address_;
    const relayops::BoardProfile& profile_;
    const History& history_;
    ServiceLog& log_;
    std::string admin_group_;
    std::optional<gid_t> admin_gid_;
    std::unique_ptr<ControlSocket> socket_;
    std::vector<std::unique_ptr<Client>> clients_;
    bool flushing_ = false;
    EventLoop::SourceId listener_ = 0;
    EventLoop::SourceId serve_ = 0;
    EventLoop::SourceId silence_timer_ = 0;
    EventLoop::SourceId resume_timer_ = 0;
    EventLoop::SourceId prepare_ = 0;
    EventLoop::SourceId announce_ = 0;
};

}  // namespace tarnwickd
