#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwickd/log_priority.h"

namespace tarnwickd {

// A log line's fields of its own beside its text, for the journal to be
// searched by: {"TARNWICK_RELAY", "3"}. A name may come more than once.
using LogFields = std::vector<std::pair<std::string, std::string>>;

// The journal's own socket, spoken to in its native protocol (one datagram
// of NAME=value lines per entry), which keeps the fields that a line on
// standard error would lose.
class JournalSocket {
public:
    static constexpr const char* kPath = "/run/systemd/journal/socket";

    explicit JournalSocket(std::string path = kPath);
    ~JournalSocket();
    JournalSocket(const JournalSocket&) = delete;
    JournalSocket& operator=(const JournalSocket&) = delete;

    // Sends one entry: `message`, its priority, the identifier "tarnwickd"
    // and `fields`. False when the journal did not take it (no journal, a
    // full queue): the caller writes the line as it would without one.
    bool Send(Priority priority, std::string_view message, const LogFields& fields);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace tarnwickd
