#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ctl {

// Reads server-sent events (text/event-stream) as they come, in pieces of
// any size: "event:" and "data:" lines, an event ending at a blank line;
// comments (":") and other fields are passed over.
class EventStreamReader {
public:
    using OnEvent = std::function<bool(std::string_view name, std::string_view data)>;

    // The longest line kept; a longer one is no event of the service's.
    static constexpr std::size_t kLongestLine = std::size_t{4} << 20;

    explicit EventStreamReader(OnEvent on_event) : on_event_(std::move(on_event)) {}

    // Reads `piece`, handing each whole event to the callback. False once
    // the callback said so or a line grew past kLongestLine.
    bool Feed(std::string_view piece);

private:
    bool TakeLine(std::string_view line);

    OnEvent on_event_;
    std::string partial_;
    std::string name_;
    std::string data_;
    bool has_data_ = false;
};

}  // namespace ctl
