/*
 * Cuts a byte stream that arrives in arbitrary pieces into lines, and the lines into events. Feed
 * keeps an unfinished line in partial_ until a later piece ends it; TakeLine gathers name_ and
 * data_ from line to line until a blank one hands them over and resets them.
 */
#include "ctl/event_stream.h"

namespace ctl {

bool EventStreamReader::Feed(std::string_view piece) {
    while (!piece.empty()) {
        const std::size_t end = piece.find('\n');
        if (end == std::string_view::npos) {
            partial_.append(piece);
            return partial_.size() <= kLongestLine;
        }
        std::string_view line = piece.substr(0, end);
        piece.remove_prefix(end + 1);
        if (!partial_.empty()) {
            partial_.append(line);
            line = partial_;
        }
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const bool going_on = TakeLine(line);
        // Cleared only after TakeLine, since line may be a view into partial_.
        partial_.clear();
        if (!going_on) {
            return false;
        }
    }
    return true;
}

bool EventStreamReader::TakeLine(std::string_view line) {
    if (line.empty()) {
        // Without a data line no event is handed over, and its name is dropped.
        const bool going_on = !has_data_ || on_event_(name_.empty() ? "message" : name_, data_);
        name_.clear();
        data_.clear();
        has_data_ = false;
        return going_on;
    }
    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (value.starts_with(' ')) {
        value.remove_prefix(1);
    }
    if (field == "event") {
        name_ = value;
    } else if (field == "data") {
        if (has_data_) {
            data_ += '\n';
        }
        data_ += value;
        has_data_ = true;
    }
    return true;
}

}  // namespace ctl
