/*
 * Collects the lines a traced program writes into a FIFO, under a time limit. ReadUntil alternates
 * between checking the lines gathered so far and calling ReadSome, which adds new ones and notes
 * the writer's departure in closed_.
 */
#include "trace_fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace testsupport {

TraceFifo::TraceFifo(std::filesystem::path path) : path_(std::move(path)) {
    // Fails as well if the path already exists.
    if (mkfifo(path_.c_str(), 0600) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path_.string());
    }
    // Without blocking: no writer is there yet.
    fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + path_.string());
    }
}

TraceFifo::~TraceFifo() {
    close(fd_);
}

bool TraceFifo::ReadUntil(const std::function<bool(std::string_view line)>& stop,
                          std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Starts at the first line on every call, so a line that an earlier call read can satisfy stop
    // at once.
    std::size_t looked_at = 0;
    for (;;) {
        for (; looked_at < lines_.size(); ++looked_at) {
            if (stop(lines_[looked_at])) {
                return true;
            }
        }
        // Rounded up, so that 0.4 ms left still polls for 1 ms and zero means the deadline has
        // passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (closed_ || left.count() <= 0) {
            return false;
        }
        ReadSome(left);
    }
}

bool TraceFifo::ReadToEnd(std::chrono::milliseconds limit) {
    ReadUntil([](std::string_view) { return false; }, limit);
    // The predicate above never holds, so ReadUntil returns false either way and only closed_
    // tells the end from a timeout.
    return closed_;
}

std::vector<std::string> TraceFifo::Accesses() const {
    std::vector<std::string> accesses;
    for (const std::string& line : lines_) {
        // "17 W 0x037A 0xDE" is cut after its first blank. Without a blank, npos + 1 wraps to 0
        // and the line stays whole.
        accesses.push_back(line.substr(line.find(' ') + 1));
    }
    return accesses;
}

void TraceFifo::ReadSome(std::chrono::milliseconds wait) {
    // Before a writer has come, poll() waits and read() finds nothing; only
    // a writer that came and went makes it hang up.
    pollfd ready = {fd_, POLLIN, 0};
    // A timeout and an interrupted poll both return here; ReadUntil then works out the time left.
    if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) {
        return;
    }
    char chunk[4096];
    const ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got > 0) {
        partial_.append(chunk, static_cast<std::size_t>(got));
        // A chunk may hold several lines and end inside one; the rest waits in partial_ for its
        // newline.
        for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, end));
            partial_.erase(0, end + 1);
        }
    } else if (got == 0 && (ready.revents & POLLHUP) != 0) {
        // Set only when nothing is left to read, so the writer's last lines are taken in first.
        closed_ = true;
    }
}

}  // namespace testsupport
