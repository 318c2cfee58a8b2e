#include "tarnwickd/log_limiter.h"

#include <utility>

namespace tarnwickd {

LogLimiter::LogLimiter(Sink sink, std::chrono::seconds interval)
    : sink_(std::move(sink)), interval_(interval) {}

void LogLimiter::Write(Priority priority, std::string_view cause, std::string_view line,
                       Clock::time_point now) {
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
    causes_.emplace(std::string(key), Held{priority, now, 0});
    sink_(priority, line);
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
    const std::string count = std::to_string(held.hidden);
    const std::string within = " within " + std::to_string(interval_.count()) + " s, not shown";
    if (cause == kFurtherCauses) {
        sink_(held.priority, count + " more lines of " + cause + within);
    } else {
        sink_(held.priority, cause + ": " + count + " more like it" + within);
    }
}

}  // namespace tarnwickd
