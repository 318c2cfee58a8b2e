/*
 * Serves the control socket's clients from the event loop. Accept takes them in, OnClient moves
 * bytes, and ServeRound has Serve handle one request line of each client that is ready. Serve
 * answers at once or submits a command to the entry, whose outcome goes through Reply, now or
 * later. A client that must go is only marked as closing; Prepare erases it and then sets what the
 * loop watches for the others. Callbacks refer to clients by address, so their tickets and loop
 * sources must go before they do.
 */
#include "tarnwickd/socket/socket_door.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "common/overloaded.h"
#include "tarnwickd/socket/socket_door_client.h"
#include "tarnwickd/socket/socket_limits.h"

namespace tarnwickd {

namespace {

// A listening socket that cannot take a client now (no descriptors left)
// stays readable: it is left alone this long instead of spinning the loop.
constexpr std::chrono::seconds kAcceptPause{1};
// Clients taken in one turn, so that a crowd arriving cannot hold up the rest.
constexpr int kAcceptsPerTurn = 64;

}  // namespace

void SocketDoor::Accept() {
    // Failed and refused attempts count too, so a turn ends after kAcceptsPerTurn rounds whatever
    // arrives; the others wait in the backlog.
    for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
        const int fd = accept4(socket_->Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal, or a client that gave up before it was taken, says nothing about the next
            // one in the queue.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                log_.Limited(Priority::kError, Logged("cannot take clients"),
                             Logged("cannot take clients: ") + std::strerror(errno) +
                                 "; trying again in " + std::to_string(kAcceptPause.count()) +
                                 " s");
                loop_.SetFdEvents(listener_, 0);
                loop_.ArmAt(resume_timer_, Clock::now() + kAcceptPause);
            }
            return;
        }
        // Made before the room is checked, because Refuse needs a connection to answer on and an
        // origin to log.
        auto client = std::make_unique<Client>(fd, admin_gid_);
        if (clients_.size() >= kMostSocketClients) {
            // Closed as the object goes.
            Refuse(*client);
            continue;
        }
        client->quiet_since = Clock::now();
        // The object's address stays the same while the unique_ptr moves, both into clients_ and
        // within it when others are erased.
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
    log_.Limited(Priority::kWarning, Logged("refused clients: " + busy),
                 Logged("refused " + client.origin.caller + ": " + busy));
}

void SocketDoor::OnClient(Client& client, short revents) {
    // Events can still come in between the marking and the erasing in Prepare.
    if (client.closing) {
        return;
    }
    if ((revents & (POLLERR | POLLNVAL)) != 0) {
        Forget(client);
        client.closing = true;
        return;
    }
    // Hung up: what it still waits for is not carried out. A client that
    // only shut down its sending side (socat, nc -q after their last line)
    // reads on, and is served.
    if ((revents & POLLHUP) != 0) {
        client.connection.PeerClosed();
        Forget(client);
    }
    // A hang-up is read as well: bytes sent before it may still be there, and the end of the input
    // only shows in a read.
    if ((revents & (POLLIN | POLLHUP)) != 0) {
        client.connection.Read();
    }
    if ((revents & POLLOUT) != 0) {
        client.connection.Flush();
    }
}

// One line for each client in a round, so that a client with many lines queued cannot keep the
// others waiting. Prepare defers serve_ again while a client is servable.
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
        // Only what the client's buffer takes at this moment gets through, as Drop marks the
        // client for closing right after.
        client.connection.Send(protocol::ErrorLine(
            "the request line is longer than " + limit + " bytes with its newline", ""));
        Drop(client, "closed clients for a request line over " + limit + " bytes",
             "a request line over " + limit + " bytes");
        return;
    }
    // Any line taken ends the silence, even one that turns out not to parse.
    client.quiet_since = Clock::now();
    const protocol::ServiceRequestResult result =
        protocol::ParseServiceRequest(line->text, profile_);
    // A bad request costs the client an error line, not its connection.
    if (!result.request) {
        Answer(client, protocol::ErrorLine(result.error, result.id_json));
        return;
    }
    const protocol::ServiceRequest& request = *result.request;
    if (request.kind == protocol::ServiceRequest::Kind::kWatch) {
        // A client that watches already is in the count, so asking again is not refused when the
        // places are full.
        if (!client.watching && Watchers() >= kMostWatchingClients) {
            // The rest of the room is for clients that switch.
            Answer(client, protocol::ErrorLine(std::to_string(kMostWatchingClients) +
                                                   " clients watch already: try again later",
                                               request.id_json));
            return;
        }
        client.watching = true;
        Answer(client, AnswerLine(entry_.RelayByte(), request.id_json));
        return;
    }
    if (request.kind == protocol::ServiceRequest::Kind::kHistory) {
        AnswerHistory(client, request);
        return;
    }
    // Noted before the outcome is known and not cleared by a release, unlike holds, which Reply
    // changes on success only. Prepare goes by this flag, so the entry is told to release even
    // when the hold never got as far as holds.
    if (std::holds_alternative<relayops::HoldRelays>(request.command)) {
        client.asked_to_hold = true;
    }
    CommandEntry::Wait wait;
    if (request.wait) {
        wait.give_up_at = Clock::now() + *request.wait;
    }
    if (request.tell_place) {
        // This and the callback below may run after Serve has returned, so they copy the id and
        // the request, which end with it. The client is held by reference, which is why Forget
        // must withdraw the ticket before the client is erased.
        wait.tell_place = [this, &client, id = request.id_json](std::size_t place) {
            Answer(client, protocol::QueuedLine(place, id));
        };
    }
    // The entry logs the command with its origin.
    const CommandEntry::Submitted submitted = entry_.Submit(
        request.command, client.origin,
        [this, &client, request](const Submission& submission) {
            // Cleared before Reply, which can end in Drop: Forget would otherwise withdraw a
            // ticket that is already settled.
            client.waiting = 0;
            // The time spent waiting for the outcome is not the client's silence, so the count
            // starts anew.
            client.quiet_since = Clock::now();
            Reply(client, request, submission);
        },
        std::move(wait));
    // An outcome known at once is answered here. Otherwise the ticket marks the client as waiting
    // until the callback sets it back to 0.
    if (const auto* submission = std::get_if<Submission>(&submitted)) {
        Reply(client, request, *submission);
    } else {
        client.waiting = std::get<CommandEntry::Ticket>(submitted);
    }
}

// A refusal is sorted first: forbidden, then a broken rule, then a plain error. None of them
// touches the client's relay masks, which record only what was carried out.
void SocketDoor::Reply(Client& client, const protocol::ServiceRequest& request,
                       const Submission& submission) {
    if (submission.refused && submission.forbidden) {
        Answer(client, protocol::ForbiddenLine(*submission.refused, request.id_json));
        return;
    }
    if (submission.refused) {
        Answer(client, submission.broke_rule
                           ? protocol::RefusedLine(*submission.refused, request.id_json)
                           : protocol::ErrorLine(*submission.refused, request.id_json));
        return;
    }
    // Each mask has one bit for a relay. A hold adds bits and a release clears them: holds of
    // 0b0101 less a release of 0b0001 leave 0b0100. The casts are there because the operators work
    // in int. Commands of other kinds leave no mark.
    std::visit(common::Overloaded{
                   [&client](const relayops::PulseRelay& pulse) {
                       client.pulses = static_cast<std::uint8_t>(client.pulses |
                                                                 relayops::RelayMask(pulse.relay));
                   },
                   [&client](const relayops::CycleRelays& cycle) {
                       client.cycles = static_cast<std::uint8_t>(client.cycles | cycle.relays);
                   },
                   [&client](const relayops::HoldRelays& hold) {
                       client.holds = static_cast<std::uint8_t>(client.holds | hold.relays);
                   },
                   [&client](const relayops::ReleaseRelays& release) {
                       client.holds = static_cast<std::uint8_t>(client.holds & ~release.relays);
                   },
                   [](const auto&) {},
               },
               request.command);
    Answer(client, AnswerLine(submission.execution.byte, request.id_json, submission.pulse_left));
}

std::string SocketDoor::AnswerLine(std::uint8_t byte, std::string_view id_json,
                                   std::optional<std::chrono::milliseconds> pulse_left) const {
    const relayops::RelayDetails details = entry_.Details();
    protocol::BoardState state = State(byte);
    // Only a pointer is stored, so details must live until the line has been made.
    state.details = &details;
    return protocol::AnswerLine(state, id_json, pulse_left);
}

// Sets the ticket to 0 before Withdraw runs, so a second call does nothing. That matters because
// Prepare calls it again for clients that OnClient or Drop has already dealt with.
void SocketDoor::Forget(Client& client) {
    if (client.waiting != 0) {
        entry_.Withdraw(std::exchange(client.waiting, 0));
    }
}

// The limit is checked after sending, so it counts only what the client has not taken. Since this
// can itself call Drop, the last words to a client that is being closed go straight to Send.
void SocketDoor::Answer(Client& client, const std::string& line) {
    client.connection.Send(line);
    if (client.connection.Unsent() > kMostUnsentOutput) {
        Drop(client, "dropped clients that read nothing",
             "more than " + std::to_string(kMostUnsentOutput / 1024) + " KiB of output unread");
    }
}

// Marks the client and leaves it in the list, as callers may be walking clients_ and still hold a
// reference to it.
void SocketDoor::Drop(Client& client, const std::string& cause, const std::string& why) {
    Forget(client);
    client.closing = true;
    log_.Limited(Priority::kWarning, Logged(cause),
                 Logged("closed " + client.origin.caller + ": " + why));
}

// Goes by quiet_since, which is set when a client is taken, when one of its lines is taken and
// when an outcome arrives. Bytes alone do not move it in OnClient, so half a line sent slowly
// still runs into the limit.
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

// Works in two passes: the first erases the clients that have ended, the second derives events,
// the next round and the silence timer from the state of those left. Other methods can therefore
// change a client's state without adjusting its events.
void SocketDoor::Prepare() {
    // Released once the list is settled: the entry's work must not run into
    // a list half erased.
    std::vector<Origin> gone_holders;
    std::erase_if(clients_, [this, &gone_holders](const std::unique_ptr<Client>& client) {
        if (!client->closing && !client->Done()) {
            return false;
        }
        Forget(*client);
        if (client->asked_to_hold) {
            // A copy, because the client no longer exists when its holds are released.
            gone_holders.push_back(client->origin);
        }
        if (!client->closing && client->connection.HasLine()) {
            log_.Limited(Priority::kWarning, Logged("clients hung up before their turn"),
                         Logged(client->origin.caller +
                                " hung up before its requests were served: none carried out"));
        }
        // The loop's callback points at the client, so it has to go before the object does.
        loop_.Remove(client->source);
        return true;
    });
    for (const Origin& origin : gone_holders) {
        entry_.ReleaseHolds(origin);
    }
    bool servable = false;
    std::optional<Clock::time_point> silence_ends;
    for (const std::unique_ptr<Client>& client : clients_) {
        const SocketConnection& connection = client->connection;
        short events = 0;
        // With a line waiting or the input ended, Read returns at once and takes nothing. POLLIN
        // would then stay ready and spin the loop.
        if (!connection.InputEnded() && !connection.HasLine()) {
            events |= POLLIN;
        }
        if (client->waiting != 0 || client->holds != 0) {
            // Only its hang-up matters while it waits or holds (its holds
            // end then); POLLHUP alone is never ready before that,
            // whatever else it sends.
            events |= POLLHUP;
        }
        // Asked for only while output is queued, since a socket with room in its buffer is ready
        // to write all the time.
        if (!connection.OutputGone() && connection.Unsent() > 0) {
            events |= POLLOUT;
        }
        loop_.SetFdEvents(client->source, events);
        servable = servable || client->Servable();
        if (!client->MayBeSilent()) {
            // One timer serves all clients, so the earliest end wins: with ends 40 s and 25 s away
            // it is armed for the one in 25 s.
            const Clock::time_point ends = client->quiet_since + kSilentClientLimit;
            silence_ends = silence_ends ? std::min(*silence_ends, ends) : ends;
        }
    }
    if (servable) {
        loop_.Defer(serve_);
    }
    if (silence_ends) {
        loop_.ArmAt(silence_timer_, *silence_ends);
    } else {
        // No client is left whose silence counts, so a time set earlier must not stay armed.
        loop_.Disarm(silence_timer_);
    }
}

// Counted afresh on each call, so nothing has to be kept in step when a watcher goes. One marked
// as closing counts until Prepare erases it.
std::size_t SocketDoor::Watchers() const {
    return static_cast<std::size_t>(
        std::count_if(clients_.begin(), clients_.end(),
                      [](const std::unique_ptr<Client>& client) { return client->watching; }));
}

// The names are pointed at, not copied, so the result is good only as long as they are. The
// details are left for AnswerLine to fill in.
protocol::BoardState SocketDoor::State(std::uint8_t byte) const {
    return {port_address_, byte, &profile_.names};
}

}  // namespace tarnwickd
