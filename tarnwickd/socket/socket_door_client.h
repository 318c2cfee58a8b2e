#pragma once

#include <cstdint>
#include <string>

#include "tarnwickd/socket/socket_connection.h"
#include "tarnwickd/socket/socket_door.h"
#include "tarnwickd/socket/socket_limits.h"
#include "tarnwickd/socket/socket_peer.h"

namespace tarnwickd {

// Every line of the door starts so in the service's log.
inline std::string Logged(const std::string& text) {
    return "control socket: " + text;
}

// One client of the door: its connection, who it is, and what it waits for.
struct SocketDoor::Client {
    Client(int fd, std::optional<gid_t> admin_group)
        : connection(fd), origin(SocketPeerOrigin(fd, admin_group)) {}

    SocketConnection connection;
    Origin origin;
    EventLoop::SourceId source = 0;
    bool watching = false;
    std::uint8_t pulses = 0;  // the relays of the pulses it started that still run
    std::uint8_t cycles = 0;  // the same for its power cycles
    std::uint8_t holds = 0;   // the relays it holds
    // It asked for a hold: whatever it still holds is put back as it goes,
    // also when it went before the hold's answer.
    bool asked_to_hold = false;
    Clock::time_point quiet_since;
    bool closing = false;  // closed before the next wait
    // Its command waiting in the entry for its turn: its next line waits
    // until that one is answered, so that its answers keep their order.
    CommandEntry::Ticket waiting = 0;

    // Whether the silence limit applies: a watching client, one waiting for
    // its pulse, its cycle or its turn, and one that holds relays may say
    // nothing for as long as it likes.
    bool MayBeSilent() const {
        return watching || pulses != 0 || cycles != 0 || holds != 0 || waiting != 0;
    }

    // A client that hung up has nothing more carried out.
    bool Servable() const {
        return !closing && waiting == 0 && connection.HasLine() && !connection.OutputGone() &&
               connection.Unsent() < kAnswersAhead;
    }

    // No request of it waits, and all its output is sent (or it has gone).
    bool OwedNothing() const {
        return waiting == 0 &&
               (connection.OutputGone() || (!connection.HasLine() && connection.Unsent() == 0));
    }

    // Nothing more will come from it, and it is owed nothing.
    bool Done() const {
        return waiting == 0 && connection.InputEnded() &&
               (connection.OutputGone() ||
                (!connection.HasLine() && !MayBeSilent() && connection.Unsent() == 0));
    }
};

}  // namespace tarnwickd
