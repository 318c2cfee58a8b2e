// What a client of the door is told besides its answers: the latches it
// watches, the end of its pulses and cycles, and the end of its holds at a
// maximum on-time.
#include "tarnwickd/socket/socket_door.h"
#include "tarnwickd/socket/socket_door_client.h"

namespace tarnwickd {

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
        const bool waited = (client->pulses | client->cycles) != 0;
        TellEnded(*client, client->pulses, state, protocol::PulseEndedLine);
        TellEnded(*client, client->cycles, state, protocol::CycleEndedLine);
        if (waited && (client->pulses | client->cycles) == 0) {
            // Its silence counts from the end of what it waited for.
            client->quiet_since = Clock::now();
        }
        // The executor has ended the holds on them.
        const auto ended =
            static_cast<std::uint8_t>(client->holds & (latch.timed_out | latch.holds_ended));
        if (const auto timed_out = static_cast<std::uint8_t>(ended & latch.timed_out)) {
            Answer(*client, protocol::MaxOnLine(state, timed_out));
        }
        client->holds = static_cast<std::uint8_t>(client->holds & ~ended);
        if (ended != 0 && client->holds == 0) {
            client->quiet_since = Clock::now();
        }
    }
}

void SocketDoor::TellEnded(Client& client, std::uint8_t& running, const protocol::BoardState& state,
                           std::string (*line)(const protocol::BoardState&, int)) {
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        const std::uint8_t mask = relayops::RelayMask(relay);
        if ((running & mask) != 0 && !entry_.Pulsing(relay)) {
            running = static_cast<std::uint8_t>(running & ~mask);
            Answer(client, line(state, relay));
        }
    }
}

}  // namespace tarnwickd
