/*
 * Decides whether a log line is written now or only counted, with one table for shared causes and
 * one for lines that are their own cause. Passes first ends the expired entries and then looks up
 * the key: a new key passes, a known one is counted. Entries leave by expiry, by eviction from
 * own_lines_ or by Flush, and each goes through Summarise on its way out.
 */
#include "tarnwickd/log_limiter.h"

#include <algorithm>
#include <utility>

namespace tarnwickd {

LogLimiter::LogLimiter(Sink sink, std::chrono::seconds interval)
    : sink_(std::move(sink)), interval_(interval) {}

bool LogLimiter::Passes(Priority priority, std::string_view cause, std::string_view line,
                        Clock::time_point now) {
    // Every cause whose interval is over is done with, so that a count is
    // never later than the next line and the tables hold only recent causes.
    Expire(causes_, now);
    Expire(own_lines_, now);
    if (cause == line) {
        return OwnLinePasses(priority, line, now);
    }
    std::string_view key = cause;
    // With 64 causes held, a new one falls under the shared key: the first such line passes and
    // adds that entry, the next are counted on it. Causes already held keep their own count.
    if (causes_.size() >= kMostCauses && !causes_.contains(cause)) {
        key = kFurtherCauses;
    }
    if (const auto found = causes_.find(key); found != causes_.end()) {
        // The start time stays put, so a line written at 0 s and repeated at 9 s still expires at
        // 10 s.
        ++found->second.hidden;
        return false;
    }
    causes_.emplace(std::string(key), Held{priority, now, 0});
    return true;
}

bool LogLimiter::OwnLinePasses(Priority priority, std::string_view line, Clock::time_point now) {
    if (const auto found = own_lines_.find(line); found != own_lines_.end()) {
        ++found->second.hidden;
        return false;
    }
    if (own_lines_.size() >= kMostOwnLines) {
        const auto oldest = std::min_element(
            own_lines_.begin(), own_lines_.end(),
            [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
        // The count goes out before the erase, which would lose it.
        Summarise(oldest->first, oldest->second);
        own_lines_.erase(oldest);
    }
    own_lines_.emplace(std::string(line), Held{priority, now, 0});
    return true;
}

void LogLimiter::Expire(Table& table, Clock::time_point now) {
    for (auto it = table.begin(); it != table.end();) {
        if (now - it->second.since >= interval_) {
            Summarise(it->first, it->second);
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}

void LogLimiter::Flush() {
    for (Table* table : {&causes_, &own_lines_}) {
        for (const auto& [cause, held] : *table) {
            Summarise(cause, held);
        }
        table->clear();
    }
}

void LogLimiter::Summarise(const std::string& cause, const Held& held) {
    if (held.hidden == 0) {
        return;
    }
    const std::string count = std::to_string(held.hidden);
    const std::string within = " within " + std::to_string(interval_.count()) + " s, not shown";
    // Three lines held back under "x" give "x: 3 more like it within 10 s, not shown".
    if (cause == kFurtherCauses) {
        sink_(held.priority, count + " more lines of " + cause + within);
    } else {
        sink_(held.priority, cause + ": " + count + " more like it" + within);
    }
}

}  // namespace tarnwickd
