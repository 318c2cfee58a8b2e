/*
 * Writes log lines to the given stream, with a priority prefix when the journal reads it, and
 * holds back repeats. The limiter's Passes decides whether a line goes out, and what the limiter
 * has to write itself comes back through the callback to Write, so it gets the same prefix. Lines
 * with fields try the journal's socket first and fall back to the stream.
 */
#include "tarnwickd/service_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace tarnwickd {

ServiceLog::ServiceLog(std::ostream& out, bool journal, std::chrono::seconds interval,
                       std::unique_ptr<JournalSocket> journal_socket)
    : out_(out),
      journal_(journal),
      journal_socket_(std::move(journal_socket)),
      limiter_([this](Priority priority, std::string_view line) { Write(priority, line); },
               interval) {}

void ServiceLog::Write(Priority priority, std::string_view line) {
    if (journal_) {
        out_ << '<' << static_cast<int>(priority) << '>';
    }
    // endl flushes, so the line does not sit in a buffer if the process dies next.
    out_ << line << std::endl;
}

void ServiceLog::Limited(Priority priority, std::string_view cause, std::string_view line,
                         Clock::time_point now) {
    if (limiter_.Passes(priority, cause, line, now)) {
        Write(priority, line);
    }
}

void ServiceLog::Write(Priority priority, std::string_view line, const LogFields& fields) {
    // Where the journal's socket does not take it, the line is written as any other.
    if (!journal_ || !journal_socket_ || !journal_socket_->Send(priority, line, fields)) {
        Write(priority, line);
    }
}

void ServiceLog::Repeatable(Priority priority, std::string_view line, const LogFields& fields) {
    if (limiter_.Passes(priority, line, line, Clock::now())) {
        Write(priority, line, fields);
    }
}

bool ServiceLog::StandardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) {
        return false;
    }
    // A child process inherits JOURNAL_STREAM even when its standard error has been redirected
    // since, so the variable alone proves nothing: descriptor 2 must have the same device and
    // inode.
    struct stat standard_error {};
    return fstat(2, &standard_error) == 0 && standard_error.st_dev == device &&
           standard_error.st_ino == inode;
}

}  // namespace tarnwickd
