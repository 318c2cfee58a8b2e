#include "tarnwickd/socket/socket_door.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <variant>

#include "tarnwickd/hex_byte.h"
#include "tarnwickd/socket/socket_connection.h"
#include "tarnwickd/socket/socket_limits.h"

namespace tarnwickd {

namespace {

// A listening socket that cannot take a client now (no descriptors left)
// stays readable: it is left alone this long instead of spinning the loop.
constexpr std::chrono::seconds kAcceptPause{1};
// Clients taken in one turn, so that a crowd arriving cannot hold up the rest.
constexpr int kAcceptsPerTurn = 64;

// Every line of the door starts so in the service's log.
std::string Logged(const std::string& text) {
    return "control socket: " + text;
}

// "client pid 1234 (uid 1000)": who the kernel says connected.
std::string ClientName(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return "a client";
    }
    return "client pid " + std::to_string(peer.pid) + " (uid " + std::to_string(peer.uid) + ")";
}

}  // namespace

struct SocketDoor::Client {
    explicit Client(int fd) : connection(fd), name(ClientName(fd)) {}

    SocketConnection connection;
    std::string name;
    EventLoop::SourceId source = 0;
    bool watching = false;
    std::uint8_t pulses = 0;  // the relays of the pulses it started that still run
    Clock::time_point quiet_since;
    bool closing = false;  // closed before the next wait

    // Whether the silence limit applies: a watching client or one waiting
    // for its pulse may say nothing for as long as it likes.
    bool MayBeSilent() const { return watching || pulses != 0; }

    bool Servable() const {
        return !closing && connection.HasLine() &&
               (connection.OutputGone() || connection.Unsent() < kAnswersAhead);
    }

    // Nothing more will come from it, and it is owed nothing.
    bool Done() const {
        return connection.InputEnded() && !connection.HasLine() &&
               (connection.OutputGone() || (!MayBeSilent() && connection.Unsent() == 0));
    }
};

SocketDoor::SocketDoor(EventLoop& loop, relayops::CommandExecutor& executor, int listening_fd,
                       const relayops::RelayNames& names, LogLimiter& repeated)
    : loop_(loop),
      executor_(executor),
      listening_fd_(listening_fd),
      names_(names),
      repeated_(repeated) {
    listener_ = loop_.AddFd(listening_fd_, POLLIN, [this](short) { Accept(); });
    serve_timer_ = loop_.AddTimer([this] { ServeRound(); });
    silence_timer_ = loop_.AddTimer([this] { CloseSilent(); });
    resume_timer_ = loop_.AddTimer([this] { loop_.SetFdEvents(listener_, POLLIN); });
    prepare_ = loop_.AddPrepare([this] { Prepare(); });
    executor_.AddListener(*this);
}

SocketDoor::~SocketDoor() {
    for (const EventLoop::SourceId source :
         {listener_, serve_timer_, silence_timer_, resume_timer_, prepare_}) {
        loop_.Remove(source);
    }
    for (const std::unique_ptr<Client>& client : clients_) {
        loop_.Remove(client->source);
        client->connection.Flush();
    }
}

void SocketDoor::Accept() {
    for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
        const int fd = accept4(listening_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                repeated_.Write(Logged("cannot take clients"),
                                Logged("cannot take clients: ") + std::strerror(errno) +
                                    "; trying again in " + std::to_string(kAcceptPause.count()) +
                                    " s",
                                Clock::now());
                loop_.SetFdEvents(listener_, 0);
                loop_.ArmAt(resume_timer_, Clock::now() + kAcceptPause);
            }
            return;
        }
        auto client = std::make_unique<Client>(fd);
        if (clients_.size() >= kMostSocketClients) {
            // Closed as the object goes.
            Refuse(*client);
            continue;
        }
        client->quiet_since = Clock::now();
        Client* const added = client.get();
        client->source =
            loop_.AddFd(fd, POLLIN, [this, added](short revents) { OnClient(*added, revents); });
        clients_.push_back(std::move(client));
    }
}

void SocketDoor::Refuse(Client& client) {
    const std::string busy = std::to_string(kMostSocketClients) + " clients are connected already";
    // The one line it gets, if its buffer takes it now.
    client.connection.Send(protocol::ErrorLine(busy + ": try again later", ""));
    repeated_.Write(Logged("refused clients: " + busy),
                    Logged("refused " + client.name + ": " + busy), Clock::now());
}

void SocketDoor::OnClient(Client& client, short revents) {
    if (client.closing) {
        return;
    }
    if ((revents & (POLLERR | POLLNVAL)) != 0) {
        client.closing = true;
        return;
    }
    // Hung up: it reads nothing more, but what it sent before is still served.
    if ((revents & POLLHUP) != 0) {
        client.connection.PeerClosed();
    }
    if ((revents & (POLLIN | POLLHUP)) != 0) {
        client.connection.Read();
    }
    if ((revents & POLLOUT) != 0) {
        client.connection.Flush();
    }
}

void SocketDoor::ServeRound() {
    // Latches call back into Latched, which never adds or removes a client.
    for (const std::unique_ptr<Client>& client : clients_) {
        if (client->Servable()) {
            Serve(*client);
        }
    }
}

void SocketDoor::Serve(Client& client) {
    const std::optional<SocketConnection::Line> line = client.connection.TakeLine();
    if (!line) {
        return;
    }
    if (line->too_long) {
        const std::string limit = std::to_string(protocol::kLongestRequestLine);
        client.connection.Send(protocol::ErrorLine(
            "the request line is longer than " + limit + " bytes with its newline", ""));
        Drop(client, "closed clients for a request line over " + limit + " bytes",
             "a request line over " + limit + " bytes");
        return;
    }
    client.quiet_since = Clock::now();
    const protocol::ServiceRequestResult result = protocol::ParseServiceRequest(line->text);
    if (!result.request) {
        Answer(client, protocol::ErrorLine(result.error, result.id_json));
        return;
    }
    const protocol::ServiceRequest& request = *result.request;
    if (request.kind == protocol::ServiceRequest::Kind::kWatch) {
        client.watching = true;
        Answer(client, protocol::AnswerLine(State(executor_.RelayByte()), request.id_json));
        return;
    }
    // The time of the latch, not of the turn: a round of latches takes a while.
    const relayops::Execution execution = executor_.Execute(request.command, Clock::now());
    std::optional<std::chrono::milliseconds> pulse_left;
    if (const auto* pulse = std::get_if<relayops::PulseRelay>(&request.command)) {
        client.pulses =
            static_cast<std::uint8_t>(client.pulses | relayops::RelayMask(pulse->relay));
        pulse_left = pulse->duration;
    }
    Answer(client, protocol::AnswerLine(State(execution.byte), request.id_json, pulse_left));
    if (relayops::Changes(request.command)) {
        LogCommand(client, request.command, execution);
    }
}

void SocketDoor::Answer(Client& client, const std::string& line) {
    client.connection.Send(line);
    if (client.connection.Unsent() > kMostUnsentOutput) {
        Drop(client, "dropped clients that read nothing",
             "more than " + std::to_string(kMostUnsentOutput / 1024) + " KiB of output unread");
    }
}

void SocketDoor::Drop(Client& client, const std::string& cause, const std::string& why) {
    client.closing = true;
    repeated_.Write(Logged(cause), Logged("closed " + client.name + ": " + why), Clock::now());
}

void SocketDoor::Latched(const relayops::Latch& latch) {
    const protocol::BoardState state = State(latch.after);
    const std::string latch_line = protocol::LatchLine(state, latch);
    for (const std::unique_ptr<Client>& client : clients_) {
        if (client->closing) {
            continue;
        }
        if (client->watching) {
            Answer(*client, latch_line);
        }
        const std::uint8_t pulses = client->pulses;
        for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
            const std::uint8_t mask = relayops::RelayMask(relay);
            if ((pulses & mask) != 0 && !executor_.Pulsing(relay)) {
                client->pulses = static_cast<std::uint8_t>(client->pulses & ~mask);
                Answer(*client, protocol::PulseEndedLine(state, relay));
            }
        }
        if (pulses != 0 && client->pulses == 0) {
            // Its silence counts from the end of what it waited for.
            client->quiet_since = Clock::now();
        }
    }
}

void SocketDoor::CloseSilent() {
    const Clock::time_point now = Clock::now();
    const std::string limit = std::to_string(kSilentClientLimit.count()) + " s";
    for (const std::unique_ptr<Client>& client : clients_) {
        if (client->closing || client->MayBeSilent() ||
            now < client->quiet_since + kSilentClientLimit) {
            continue;
        }
        // After a long round of latches its line may be waiting unread, or
        // waiting for its turn: neither is silence.
        client->connection.Read();
        if (client->Servable()) {
            continue;
        }
        if (client->connection.HasLine()) {
            // Its requests wait for it to read its answers.
            Drop(*client, "dropped clients that read nothing",
                 "its answers were not read for " + limit);
        } else {
            client->connection.Send(protocol::ErrorLine("no request line within " + limit, ""));
            Drop(*client, "closed silent clients", "no request line within " + limit);
        }
    }
}

void SocketDoor::Prepare() {
    std::erase_if(clients_, [this](const std::unique_ptr<Client>& client) {
        if (!client->closing && !client->Done()) {
            return false;
        }
        loop_.Remove(client->source);
        return true;
    });
    bool servable = false;
    std::optional<Clock::time_point> silence_ends;
    for (const std::unique_ptr<Client>& client : clients_) {
        const SocketConnection& connection = client->connection;
        short events = 0;
        if (!connection.InputEnded() && !connection.HasLine()) {
            events |= POLLIN;
        }
        if (!connection.OutputGone() && connection.Unsent() > 0) {
            events |= POLLOUT;
        }
        loop_.SetFdEvents(client->source, events);
        servable = servable || client->Servable();
        if (!client->MayBeSilent()) {
            const Clock::time_point ends = client->quiet_since + kSilentClientLimit;
            silence_ends = silence_ends ? std::min(*silence_ends, ends) : ends;
        }
    }
    if (servable) {
        loop_.ArmAt(serve_timer_, Clock::now());
    } else {
        loop_.Disarm(serve_timer_);
    }
    if (silence_ends) {
        loop_.ArmAt(silence_timer_, *silence_ends);
    } else {
        loop_.Disarm(silence_timer_);
    }
}

void SocketDoor::LogCommand(const Client& client, const relayops::Command& command,
                            const relayops::Execution& execution) {
    std::string request = protocol::CommandRequestLine(command);
    request.pop_back();
    const std::string outcome = execution.pulse_restarted ? "pulse restarted"
                                : execution.latch         ? "latched " + HexByte(execution.byte)
                                                          : "no pulse to end";
    const std::string line = Logged(client.name + " " + request + ": " + outcome);
    // Only a line repeated word for word is held back.
    repeated_.Write(line, line, Clock::now());
}

protocol::BoardState SocketDoor::State(std::uint8_t byte) const {
    return {executor_.PortAddress(), byte, &names_};
}

}  // namespace tarnwickd
