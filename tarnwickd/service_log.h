#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string_view>

#include "tarnwickd/journal_socket.h"
#include "tarnwickd/log_limiter.h"
#include "tarnwickd/log_priority.h"

namespace tarnwickd {

// The service's one log, written to standard error: every line with its
// priority, as the journal reads it ("<4>...") when standard error is the
// journal's stream, plain on a terminal or in a file. Lines that a flood
// would repeat go through Limited, one per cause and interval. A line with
// fields goes to the journal's socket with them, when there is a journal.
class ServiceLog {
public:
    using Clock = LogLimiter::Clock;

    // `out` must outlive the log. `journal`: prefix each line with its
    // priority, and send the lines with fields to `journal_socket`.
    ServiceLog(std::ostream& out, bool journal,
               std::chrono::seconds interval = LogLimiter::kInterval,
               std::unique_ptr<JournalSocket> journal_socket = nullptr);
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    void Write(Priority priority, std::string_view line);
    // With the fields the journal keeps beside the line.
    void Write(Priority priority, std::string_view line, const LogFields& fields);

    // Writes `line` unless a line of `cause` was written within the interval.
    void Limited(Priority priority, std::string_view cause, std::string_view line,
                 Clock::time_point now = Clock::now());
    // A line that is its own cause: only a repeat word for word is held back.
    void Repeatable(Priority priority, std::string_view line) { Limited(priority, line, line); }
    // As Repeatable, with the fields the journal keeps beside the line.
    void Repeatable(Priority priority, std::string_view line, const LogFields& fields);

    // Whether fields given with a line go anywhere: without a journal they
    // need not be made.
    bool KeepsFields() const { return journal_ && journal_socket_; }

    // Writes the counts of held-back lines still owed: at shutdown.
    void Flush() { limiter_.Flush(); }

    // Whether standard error is the journal's stream, as systemd says in
    // JOURNAL_STREAM (the device and inode of the stream it connected).
    static bool StandardErrorIsJournal();

private:
    std::ostream& out_;
    bool journal_;
    std::unique_ptr<JournalSocket> journal_socket_;
    LogLimiter limiter_;
};

}  // namespace tarnwickd
