#include "tarnwickd/log_limiter.h"

namespace tarnwickd {

LogLimiter::LogLimiter(std::ostream& log, std::chrono::seconds interval)
    : log_(log), interval_(interval) {}

void LogLimiter::Write(std::string_view cause, std::string_view line, Clock::time_point now) {
    // Every cause whose interval is over is done with, so that a count is
    // never later than the next line and the table holds only recent causes.
    for (auto it = causes_.begin(); it != causes_.end();) {
        if (now - it->second.since >= interval_) {
            Summarise(it->first, it->second);
            it = causes_.erase(it);
        } else {
            ++it;
        }
    }
    std::string_view key = cause;
    if (causes_.size() >= kMostCauses && !causes_.contains(cause)) {
        key = kFurtherCauses;
    }
    if (const auto found = causes_.find(key); found != causes_.end()) {
        ++found->second.hidden;
        return;
    }
    causes_.emplace(std::string(key), Held{now, 0});
    log_ << line << std::endl;
}

void LogLimiter::Flush() {
    for (const auto& [cause, held] : causes_) {
        Summarise(cause, held);
    }
    causes_.clear();
}

void LogLimiter::Summarise(const std::string& cause, const Held& held) {
    if (held.hidden == 0) {
        return;
    }
    if (cause == kFurtherCauses) {
        log_ << held.hidden << " more lines of " << cause;
    } else {
        log_ << cause << ": " << held.hidden << " more like it";
    }
    log_ << " within " << interval_.count() << " s, not shown" << std::endl;
}

}  // namespace tarnwickd
