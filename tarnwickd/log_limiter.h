#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "tarnwickd/log_priority.h"

namespace tarnwickd {

// Bounds the lines that a flood of messages would repeat without end: one
// line per cause and interval. The lines held back are counted, and the
// count is written as one line, with the priority of the cause's line, once
// the interval is over: before the next line written through the limiter,
// or at Flush.
//
// A line that is its own cause (a command line, which ServiceLog::Repeatable
// writes) says what was done to the board, so it is held back only when
// repeated word for word and is never counted away among further causes: such
// lines have a table of their own, where the oldest makes room for a new one.
class LogLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{10};
    // Causes that are followed one by one in an interval; any further ones
    // share one line, so that causes made up from message text cannot grow
    // the log or the memory.
    static constexpr std::size_t kMostCauses = 64;
    static constexpr std::string_view kFurtherCauses = "further causes";
    // Lines of their own cause followed in an interval; a further one ends
    // the count of the oldest (written at once) and takes its place.
    static constexpr std::size_t kMostOwnLines = 64;

    // Where the counts go.
    using Sink = std::function<void(Priority, std::string_view line)>;

    explicit LogLimiter(Sink sink, std::chrono::seconds interval = kInterval);

    // Whether `line` is to be written now (after the counts owed, which go
    // to the sink first): not when a line of `cause` was written less than
    // an interval before `now`, and then it is counted.
    bool Passes(Priority priority, std::string_view cause, std::string_view line,
                Clock::time_point now);

    // Writes the counts still owed and forgets every cause: at shutdown.
    void Flush();

private:
    struct Held {
        Priority priority;
        Clock::time_point since;   // when the cause's line was written
        std::uint64_t hidden = 0;  // lines held back since
    };
    using Table = std::map<std::string, Held, std::less<>>;

    // Ends the causes of `table` whose interval is over at `now`.
    void Expire(Table& table, Clock::time_point now);
    bool OwnLinePasses(Priority priority, std::string_view line, Clock::time_point now);
    void Summarise(const std::string& cause, const Held& held);

    Sink sink_;
    std::chrono::seconds interval_;
    Table causes_;
    Table own_lines_;
};

}  // namespace tarnwickd
