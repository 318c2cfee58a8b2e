/*
 * Keeps the waiting commands in nested lanes, doors holding callers holding commands, and deals
 * them out round-robin at both levels. Push files a command in its lane; Pop takes one and rotates
 * its caller and door. ForEachInTurn replays that rotation without removing anything, and
 * RemoveExpired uses it to return commands in turn order. The methods share next_door_, the index
 * of the door to serve next, and two counters, and they leave no empty lane behind, because Pop
 * takes the front of each lane unchecked.
 */
#include "tarnwickd/command_queue.h"

#include <algorithm>
#include <utility>

namespace tarnwickd {

void CommandQueue::Push(WaitingCommand waiting) {
    auto door = std::find_if(doors_.begin(), doors_.end(), [&](const DoorLane& lane) {
        return lane.door == waiting.origin.door;
    });
    if (door == doors_.end()) {
        // A door that had nothing waiting joins the round last.
        const auto at = doors_.begin() + static_cast<std::ptrdiff_t>(next_door_);
        // Inserting at next_door_ and then stepping past it puts the new door just behind the one
        // due: with A, B and B due, adding C gives A, C, B and index 2, so the round runs B, A, C.
        // The modulo matters for the first door, where it turns 1 back into 0.
        door = doors_.insert(at, DoorLane{waiting.origin.door, {}});
        next_door_ = (next_door_ + 1) % doors_.size();
    }
    auto caller =
        std::find_if(door->callers.begin(), door->callers.end(),
                     [&](const CallerLane& lane) { return lane.caller == waiting.origin.caller; });
    if (caller == door->callers.end()) {
        door->callers.push_back(CallerLane{waiting.origin.caller, {}});
        caller = std::prev(door->callers.end());
    }
    // Counted before the move below, after which tell_place can no longer be relied on.
    if (waiting.tell_place) {
        ++telling_place_;
    }
    caller->commands.push_back(std::move(waiting));
    ++size_;
}

// Each way out of the queue passes through here once per command, which keeps both counters in
// step with the lanes.
WaitingCommand CommandQueue::Counted(WaitingCommand taken) {
    --size_;
    if (taken.tell_place) {
        --telling_place_;
    }
    return taken;
}

std::optional<WaitingCommand> CommandQueue::Pop() {
    if (doors_.empty()) {
        return std::nullopt;
    }
    DoorLane& door = doors_[next_door_];
    CallerLane& caller = door.callers.front();
    WaitingCommand next = Counted(std::move(caller.commands.front()));
    caller.commands.pop_front();
    // Its caller goes to the back of its door, the door to the back of the round.
    if (!caller.commands.empty()) {
        // A deque's push_back leaves references to its elements valid, so `caller` still names the
        // front lane, and pop_front then discards its moved-from shell.
        door.callers.push_back(std::move(caller));
    }
    door.callers.pop_front();
    if (door.callers.empty()) {
        // Erasing slides the following door into this index, so the index advances only when the
        // door stays.
        doors_.erase(doors_.begin() + static_cast<std::ptrdiff_t>(next_door_));
    } else {
        ++next_door_;
    }
    if (next_door_ >= doors_.size()) {
        next_door_ = 0;
    }
    return next;
}

std::optional<WaitingCommand> CommandQueue::Remove(std::uint64_t ticket) {
    for (DoorLane& door : doors_) {
        for (CallerLane& caller : door.callers) {
            const auto found = std::find_if(
                caller.commands.begin(), caller.commands.end(),
                [ticket](const WaitingCommand& waiting) { return waiting.ticket == ticket; });
            if (found != caller.commands.end()) {
                WaitingCommand removed = Counted(std::move(*found));
                caller.commands.erase(found);
                // May erase the very lanes these loops run over, hence the return right after it.
                DropEmptyLanes();
                return removed;
            }
        }
    }
    return std::nullopt;
}

std::vector<WaitingCommand> CommandQueue::RemoveExpired(Clock::time_point now) {
    std::vector<WaitingCommand> expired;
    // Erasing waits until the walk is over, since ForEachInTurn holds pointers and positions into
    // these deques. Ticket 0 marks what was taken, so no waiting command may carry it; the
    // moved-out command keeps its real ticket.
    ForEachInTurn([&](WaitingCommand& waiting, std::size_t) {
        if (waiting.give_up_at && *waiting.give_up_at <= now) {
            expired.push_back(Counted(std::move(waiting)));
            waiting.ticket = 0;  // taken: erased below
        }
    });
    for (DoorLane& door : doors_) {
        for (CallerLane& caller : door.callers) {
            std::erase_if(caller.commands, [](const WaitingCommand& w) { return w.ticket == 0; });
        }
    }
    DropEmptyLanes();
    return expired;
}

std::vector<WaitingCommand> CommandQueue::RemoveAll() {
    std::vector<WaitingCommand> all;
    while (std::optional<WaitingCommand> next = Pop()) {
        all.push_back(std::move(*next));
    }
    return all;
}

// With door A holding callers x (two commands) and y (one), door B holding z (one), and A due, the
// places are x 1, z 2, y 3, x 4. `visit` may change a command but must not add or remove any.
void CommandQueue::ForEachInTurn(const std::function<void(WaitingCommand&, std::size_t)>& visit) {
    // Pop's round, played on positions instead of the commands themselves.
    struct Lane {
        std::deque<WaitingCommand>* commands;
        std::size_t taken;
    };
    std::vector<std::deque<Lane>> round;
    for (DoorLane& door : doors_) {
        std::deque<Lane>& lanes = round.emplace_back();
        for (CallerLane& caller : door.callers) {
            lanes.push_back(Lane{&caller.commands, 0});
        }
    }
    std::size_t turn = next_door_;
    std::size_t place = 0;
    while (!round.empty()) {
        std::deque<Lane>& lanes = round[turn];
        Lane lane = lanes.front();
        lanes.pop_front();
        visit((*lane.commands)[lane.taken], ++place);
        if (++lane.taken < lane.commands->size()) {
            lanes.push_back(lane);
        }
        if (lanes.empty()) {
            round.erase(round.begin() + static_cast<std::ptrdiff_t>(turn));
        } else {
            ++turn;
        }
        if (turn >= round.size()) {
            turn = 0;
        }
    }
}

bool CommandQueue::Waits(std::uint64_t ticket) const {
    for (const DoorLane& door : doors_) {
        for (const CallerLane& caller : door.callers) {
            for (const WaitingCommand& waiting : caller.commands) {
                if (waiting.ticket == ticket) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::size_t CommandQueue::SizeOf(const std::string& door) const {
    std::size_t size = 0;
    for (const DoorLane& lane : doors_) {
        if (lane.door == door) {
            for (const CallerLane& caller : lane.callers) {
                size += caller.commands.size();
            }
        }
    }
    return size;
}

// Looks at every command, as lanes are in arrival order and not by deadline; empty when none has a
// give-up time.
std::optional<CommandQueue::Clock::time_point> CommandQueue::NextGiveUp() const {
    std::optional<Clock::time_point> next;
    for (const DoorLane& door : doors_) {
        for (const CallerLane& caller : door.callers) {
            for (const WaitingCommand& waiting : caller.commands) {
                if (waiting.give_up_at && (!next || *waiting.give_up_at < *next)) {
                    next = waiting.give_up_at;
                }
            }
        }
    }
    return next;
}

void CommandQueue::DropEmptyLanes() {
    for (std::size_t index = 0; index < doors_.size();) {
        DoorLane& door = doors_[index];
        std::erase_if(door.callers, [](const CallerLane& lane) { return lane.commands.empty(); });
        if (!door.callers.empty()) {
            ++index;
            continue;
        }
        doors_.erase(doors_.begin() + static_cast<std::ptrdiff_t>(index));
        // Keeps the turn with the same door: with A, B, C and index 2, dropping A makes it 1,
        // still C. Dropping the due door itself passes the turn to the one after it.
        if (index < next_door_) {
            --next_door_;
        }
    }
    if (next_door_ >= doors_.size()) {
        next_door_ = 0;
    }
}

}  // namespace tarnwickd
