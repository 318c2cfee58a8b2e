#include "tarnwickd/log_limiter.h"
#include "tarnwickd/service_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using tarnwickd::LogLimiter;
using tarnwickd::Priority;
using tarnwickd::ServiceLog;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// One line written at `at_ms` after the start; no cause is a Flush.
struct Step {
    const char* cause;
    const char* line;
    int at_ms;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expected;
};

constexpr Step kFlush = {nullptr, nullptr, 0};

TEST(LogLimiter, OneLinePerCauseAndIntervalThenTheCountOfTheOthers) {
    const std::vector<Case> cases = {
        {"repeats within the interval are counted, and told before the next line",
         {{"a", "a 1", 0}, {"a", "a 2", 3000}, {"a", "a 3", 9999}, {"a", "a 4", 10000}},
         {"a 1", "a: 2 more like it within 10 s, not shown", "a 4"}},
        {"each cause has an interval of its own",
         {{"a", "a 1", 0}, {"b", "b 1", 1000}, {"a", "a 2", 2000}, {"b", "b 2", 3000}},
         {"a 1", "b 1"}},
        {"a count is told with the next line of any cause",
         {{"a", "a 1", 0}, {"a", "a 2", 1000}, {"b", "b 1", 10000}},
         {"a 1", "a: 1 more like it within 10 s, not shown", "b 1"}},
        {"a line that was not repeated owes no count",
         {{"a", "a 1", 0}, {"a", "a 2", 20000}, kFlush},
         {"a 1", "a 2"}},
        {"flush tells what is owed and starts over",
         {{"a", "a 1", 0}, {"a", "a 2", 1000}, kFlush, {"a", "a 3", 2000}},
         {"a 1", "a: 1 more like it within 10 s, not shown", "a 3"}},
    };
    const LogLimiter::Clock::time_point start{std::chrono::hours(1)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream log;
        ServiceLog limiter(log, false);
        for (const Step& step : c.steps) {
            if (step.cause == nullptr) {
                limiter.Flush();
            } else {
                limiter.Limited(Priority::kInfo, step.cause, step.line,
                                start + milliseconds(step.at_ms));
            }
        }
        EXPECT_EQ(Lines(log.str()), c.expected);
    }
}

TEST(LogLimiter, CausesBeyondTheMostShareOneLine) {
    std::ostringstream log;
    ServiceLog limiter(log, false);
    const LogLimiter::Clock::time_point now{};
    const std::size_t causes = LogLimiter::kMostCauses + 10;
    for (std::size_t i = 0; i < causes; ++i) {
        limiter.Limited(Priority::kInfo, "cause " + std::to_string(i), "line " + std::to_string(i),
                        now);
    }
    limiter.Flush();
    const std::vector<std::string> lines = Lines(log.str());
    ASSERT_EQ(lines.size(), LogLimiter::kMostCauses + 2);
    EXPECT_EQ(lines[LogLimiter::kMostCauses], "line " + std::to_string(LogLimiter::kMostCauses));
    EXPECT_EQ(lines.back(), "9 more lines of further causes within 10 s, not shown");
}

// Command lines (each its own cause, as Repeatable writes them) say what was done to
// the board: a window full of warning causes must not count them away, and
// a flood of them keeps to its own bound by ending the oldest's count.
TEST(LogLimiter, CommandLinesAreNeverCountedAwayAmongFurtherCauses) {
    std::ostringstream log;
    ServiceLog limiter(log, false);
    const LogLimiter::Clock::time_point start{};
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < LogLimiter::kMostCauses; ++i) {
        limiter.Limited(Priority::kWarning, "refused " + std::to_string(i),
                        "refused client " + std::to_string(i), start);
        expected.push_back("refused client " + std::to_string(i));
    }
    const std::string repeated = "socket pid 7: on 1: latched 0x01";
    // As Repeatable writes them, at times of the test's own.
    limiter.Limited(Priority::kInfo, repeated, repeated, start);
    limiter.Limited(Priority::kInfo, repeated, repeated, start);
    expected.push_back(repeated);
    for (std::size_t i = 0; i < LogLimiter::kMostOwnLines; ++i) {
        const std::string line = "socket pid 8: set " + std::to_string(i);
        limiter.Limited(Priority::kInfo, line, line, start + milliseconds(1 + i));
        if (i + 1 == LogLimiter::kMostOwnLines) {
            // The table is full: the oldest line's count is told as it goes.
            expected.push_back(repeated + ": 1 more like it within 10 s, not shown");
        }
        expected.push_back(line);
    }
    // The warnings beyond the most causes still share one line.
    for (const char* late : {"refused client late 1", "refused client late 2"}) {
        limiter.Limited(Priority::kWarning, late, late + std::string(" again"),
                        start + milliseconds(100));
    }
    limiter.Flush();
    expected.emplace_back("refused client late 1 again");
    expected.emplace_back("1 more lines of further causes within 10 s, not shown");
    EXPECT_EQ(Lines(log.str()), expected);
}

}  // namespace

namespace {

// In the journal each line carries its priority, a count of held-back lines
// the priority of its cause; on a terminal the lines stay plain.
TEST(ServiceLog, PrioritiesForTheJournalOnly) {
    const LogLimiter::Clock::time_point now{};
    std::ostringstream journal;
    ServiceLog to_journal(journal, true);
    to_journal.Write(Priority::kNotice, "starting");
    to_journal.Limited(Priority::kWarning, "refused", "refused ann", now);
    to_journal.Limited(Priority::kWarning, "refused", "refused bob", now);
    to_journal.Flush();
    EXPECT_EQ(Lines(journal.str()),
              (std::vector<std::string>{"<5>starting", "<4>refused ann",
                                        "<4>refused: 1 more like it within 10 s, not shown"}));
    std::ostringstream terminal;
    ServiceLog to_terminal(terminal, false);
    to_terminal.Write(Priority::kError, "the port is gone");
    EXPECT_EQ(terminal.str(), "the port is gone\n");
}

}  // namespace
