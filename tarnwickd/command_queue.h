#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "relayops/command.h"
#include "relayops/command_executor.h"
#include "tarnwickd/origin.h"

namespace tarnwickd {

// What became of one command handed to the entry.
struct Submission {
    // Why it was not carried out (the service is stopping, no port yet, its
    // turn did not come in time): the door answers it as its own kind of
    // refusal.
    std::optional<std::string> refused;
    // Refused by a rule of the board (a lock, a hold, an interlock), not for
    // the service's state: the caller's command is at fault, not the moment.
    bool broke_rule = false;
    // Refused for its caller's role: the caller may not send it at all.
    bool forbidden = false;
    relayops::Execution execution;  // when carried out
    // A pulse's time until its restore.
    std::optional<std::chrono::milliseconds> pulse_left;
};

// A command waiting for its latch, with what its door wants to hear of it.
struct WaitingCommand {
    using Clock = std::chrono::steady_clock;

    std::uint64_t ticket = 0;
    relayops::Command command;
    Origin origin;
    std::function<void(const Submission&)> answer;
    std::optional<Clock::time_point> give_up_at;  // dropped when its turn has not come by then
    std::function<void(std::size_t place)> tell_place;  // told its place as it moves up
    std::size_t place_told = 0;
};

// The commands waiting for their latch, in the order they are served: the
// doors in turn, and within a door its callers in turn, one command each; a
// caller's own commands in the order they came. So one door's backlog, or
// one caller's, delays the others by one latch each round, not by all of it.
class CommandQueue {
public:
    using Clock = WaitingCommand::Clock;

    void Push(WaitingCommand waiting);

    // The next in turn, taken out.
    std::optional<WaitingCommand> Pop();

    // Takes out the command of `ticket`, if it waits.
    std::optional<WaitingCommand> Remove(std::uint64_t ticket);

    // Takes out every command whose give-up time is due by `now`.
    std::vector<WaitingCommand> RemoveExpired(Clock::time_point now);

    // Takes out everything, in turn order.
    std::vector<WaitingCommand> RemoveAll();

    // Calls `visit(command, place)` for each waiting command in the order
    // Pop would take them, place 1 being the next.
    void ForEachInTurn(const std::function<void(WaitingCommand&, std::size_t)>& visit);

    std::size_t Size() const { return size_; }
    bool Waits(std::uint64_t ticket) const;
    // Whether any waiting command is told its place: else there is nobody
    // to walk the queue for.
    bool AnyTellsPlace() const { return telling_place_ > 0; }
    std::size_t SizeOf(const std::string& door) const;
    std::optional<Clock::time_point> NextGiveUp() const;

private:
    struct CallerLane {
        std::string caller;
        std::deque<WaitingCommand> commands;
    };
    struct DoorLane {
        std::string door;
        std::deque<CallerLane> callers;  // the front one is next in its door
    };

    void DropEmptyLanes();
    WaitingCommand Counted(WaitingCommand taken);

    std::vector<DoorLane> doors_;
    std::size_t next_door_ = 0;
    std::size_t size_ = 0;
    std::size_t telling_place_ = 0;
};

}  // namespace tarnwickd
