#include "tarnwickd/socket/socket_door.h"

#include <grp.h>
#include <poll.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tarnwickd/socket/socket_door_client.h"

// The door's start and stop: what it takes, what it checks first, what it
// says of itself.
namespace tarnwickd {

namespace {

DoorError DoorErrorOf(const ControlSocketError& error) {
    return {error.kind == ControlSocketError::Kind::kInUse ? DoorError::Kind::kInUse
                                                           : DoorError::Kind::kConfiguration,
            error.message};
}

// The id of group `name`, if there is one.
std::optional<gid_t> GroupId(const std::string& name) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return found->gr_gid;
}

DoorError NoAdminGroup(const std::string& name) {
    return {DoorError::Kind::kConfiguration, "socket-admin-group: there is no group '" + name +
                                                 "' (create it with: groupadd " + name +
                                                 ", or name another)"};
}

}  // namespace

SocketDoor::SocketDoor(EventLoop& loop, CommandEntry& entry, std::int32_t port_address,
                       const relayops::BoardProfile& profile, const History& history,
                       ServiceLog& log, std::string admin_group)
    : loop_(loop),
      entry_(entry),
      port_address_(port_address),
      profile_(profile),
      history_(history),
      log_(log),
      admin_group_(std::move(admin_group)) {}

SocketDoor::~SocketDoor() {
    for (const EventLoop::SourceId source :
         {listener_, serve_, silence_timer_, resume_timer_, prepare_, announce_}) {
        loop_.Remove(source);
    }
    for (const std::unique_ptr<Client>& client : clients_) {
        loop_.Remove(client->source);
        client->connection.Flush();
    }
}

std::optional<DoorError> SocketDoor::Check() const {
    if (const auto error = ControlSocket::Check(port_address_)) {
        return DoorErrorOf(*error);
    }
    if (!admin_group_.empty() && !GroupId(admin_group_)) {
        return NoAdminGroup(admin_group_);
    }
    return std::nullopt;
}

std::optional<DoorError> SocketDoor::Start() {
    // Before the socket opens: admins that the service could not tell would
    // find their commands forbidden.
    if (!admin_group_.empty()) {
        admin_gid_ = GroupId(admin_group_);
        if (!admin_gid_) {
            return NoAdminGroup(admin_group_);
        }
    }
    auto opened = ControlSocket::Open(port_address_, log_);
    if (const auto* error = std::get_if<ControlSocketError>(&opened)) {
        return DoorErrorOf(*error);
    }
    socket_ = std::move(std::get<std::unique_ptr<ControlSocket>>(opened));
    listener_ = loop_.AddFd(socket_->Fd(), POLLIN, [this](short) { Accept(); });
    serve_ = loop_.AddDefer([this] { ServeRound(); });
    silence_timer_ = loop_.AddTimer([this] { CloseSilent(); });
    resume_timer_ = loop_.AddTimer([this] { loop_.SetFdEvents(listener_, POLLIN); });
    prepare_ = loop_.AddPrepare([this] { Prepare(); });
    entry_.AddListener(*this);
    // On the first turn, when requests are served: after the start state,
    // for whoever waits for the line.
    announce_ = loop_.AddDefer(
        [this] { log_.Write(Priority::kNotice, Logged("listening on " + socket_->Path())); });
    loop_.Defer(announce_);
    return std::nullopt;
}

void SocketDoor::StopTaking() {
    // Who connects now waits in the backlog until Flush closes it.
    loop_.Remove(resume_timer_);
    loop_.SetFdEvents(listener_, 0);
}

void SocketDoor::Flush() {
    flushing_ = true;
    loop_.Remove(listener_);
    loop_.Remove(resume_timer_);
    loop_.Remove(announce_);
    // The file goes with it: a client that comes now finds no service.
    socket_.reset();
    // The clients stay until the door goes, so that each request that
    // still comes, sent before the stop showed or while another door
    // flushes, is answered with the refusal rather than a hang-up.
    for (const std::unique_ptr<Client>& client : clients_) {
        client->connection.Read();
        client->connection.Flush();
    }
}

bool SocketDoor::Flushed() const {
    return flushing_ &&
           std::all_of(clients_.begin(), clients_.end(), [](const std::unique_ptr<Client>& client) {
               return client->closing || client->OwedNothing();
           });
}

std::optional<std::string> SocketDoor::Reload(const ServiceOptions&) {
    return std::nullopt;
}

DoorHealth SocketDoor::Health() const {
    return {"socket", socket_ ? "listening" : "closed", socket_ != nullptr, clients_.size()};
}

std::string SocketDoor::Status() const {
    return "socket: " + std::to_string(clients_.size()) +
           (clients_.size() == 1 ? " client" : " clients");
}

}  // namespace tarnwickd
