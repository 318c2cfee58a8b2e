/*
 * Keeps the history across restarts as lines of JSON in the state folder. Load must run first: it
 * reads the old lines back, then sets up the writer and the loop's prepare hook. From then on
 * Recorded collects entries in memory, HandOver passes them to the writer, and Store, on the
 * writer's thread, appends them or rewrites the file. After Load the cached lines, their count and
 * the append descriptor belong to Store and Append, so code on the loop's side must leave them
 * alone.
 */
#include "tarnwickd/history_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarnwickd {
namespace {

// Far beyond what twice the kept entries take, so that a file that is not
// the history is refused rather than read whole.
constexpr std::size_t kFileMaxBytes = 8 * 1024 * 1024;

}  // namespace

HistoryFile::HistoryFile(EventLoop& loop, std::optional<StateFolder> folder, std::int32_t port,
                         ServiceLog& log, std::size_t kept)
    : loop_(loop),
      folder_(std::move(folder)),
      name_(PortFileName("history", port)),
      log_(log),
      kept_(kept) {}

// The hook goes first so that the loop cannot call into a dying object, then the writer, whose
// thread uses the descriptor closed last. Entries still in recorded_ are not handed over here;
// Flush has to do that beforehand.
HistoryFile::~HistoryFile() {
    if (hand_over_ != 0) {
        loop_.Remove(hand_over_);
    }
    writer_.reset();
    if (append_fd_ >= 0) {
        ::close(append_fd_);
    }
}

std::vector<HistoryEntry> HistoryFile::Load() {
    std::vector<HistoryEntry> entries;
    if (!folder_) {
        return entries;
    }
    const StateRead read = folder_->Read(name_, kFileMaxBytes);
    if (!read.error.empty()) {
        log_.Write(Priority::kWarning, "cannot read the kept history: " + read.error +
                                           "; it starts again, and the file is replaced");
    }
    std::size_t skipped = 0;
    std::string_view text = read.text ? std::string_view(*read.text) : std::string_view();
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        if (std::optional<HistoryEntry> entry = HistoryEntryFromJson(line)) {
            entries.push_back(std::move(*entry));
            // Kept as it was read, so a later rewrite copies the line without making its JSON
            // again.
            newest_.emplace_back(line);
            ++lines_in_file_;
        } else {
            ++skipped;
        }
    }
    if (skipped > 0) {
        log_.Write(Priority::kWarning, "skipped " + std::to_string(skipped) +
                                           " unreadable line(s) of the kept history in " +
                                           folder_->Path() + "/" + name_);
    }
    // The count of lines is left alone, since the file still holds them all. With 100 kept and 150
    // in the file, 50 more bring the count to 200 and so the rewrite.
    while (newest_.size() > kept_) {
        newest_.pop_front();
    }
    if (entries.size() > kept_) {
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kept_));
    }
    // A file that held bad lines is rewritten whole before anything is
    // appended to it.
    if (skipped > 0 || !read.error.empty()) {
        // Store adds to this count before it compares, so its next call takes the rewriting
        // branch.
        lines_in_file_ = 2 * kept_;
    }
    writer_.emplace([this](const std::vector<HistoryEntry>& waiting) { return Store(waiting); });
    hand_over_ = loop_.AddPrepare([this] { HandOver(); });
    return entries;
}

void HistoryFile::Recorded(const HistoryEntry& entry) {
    // Without a folder, or before Load, there is no writer and the entry is dropped.
    if (writer_ && History::Keeps(entry)) {
        recorded_.push_back(entry);
    }
}

void HistoryFile::HandOver() {
    if (recorded_.empty()) {
        return;
    }
    const std::optional<std::string> failed = writer_->HandOver([this](auto& waiting) {
        for (HistoryEntry& entry : recorded_) {
            waiting.push_back(std::move(entry));
        }
    });
    recorded_.clear();
    if (failed) {
        log_.Limited(Priority::kWarning, "cannot keep the history",
                     "cannot keep the history: " + *failed);
    }
}

void HistoryFile::Flush() {
    if (!writer_) {
        return;
    }
    // Entries of the present turn may still wait for the hook, so they are handed over first.
    HandOver();
    if (const std::optional<std::string> failed = writer_->Flush()) {
        log_.Write(Priority::kWarning, "cannot keep the history: " + *failed);
    }
}

std::optional<std::string> HistoryFile::Store(const std::vector<HistoryEntry>& entries) {
    std::string appended;
    for (const HistoryEntry& entry : entries) {
        std::string line = HistoryEntryJson(entry);
        appended += line + '\n';
        newest_.push_back(std::move(line));
        if (newest_.size() > kept_) {
            newest_.pop_front();
        }
    }
    lines_in_file_ += entries.size();
    // newest_ already holds the new lines here, so a rewrite includes them and has no use for the
    // appended text.
    if (lines_in_file_ < 2 * kept_) {
        return Append(appended);
    }
    std::string whole;
    for (const std::string& line : newest_) {
        whole += line + '\n';
    }
    // Closed so that the next Append opens the name anew instead of writing through a descriptor
    // from before the rewrite.
    if (append_fd_ >= 0) {
        ::close(append_fd_);
        append_fd_ = -1;
    }
    lines_in_file_ = newest_.size();
    return folder_->Write(name_, whole);
}

std::optional<std::string> HistoryFile::Append(const std::string& text) {
    const std::string path = folder_->Path() + "/" + name_;
    if (append_fd_ < 0) {
        append_fd_ =
            ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
        if (append_fd_ < 0) {
            return path + ": " + std::strerror(errno);
        }
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(append_fd_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write of zero bytes sets no errno, so EIO is reported for it.
            const int error = written < 0 ? errno : EIO;
            // Rewritten whole next time, so that a cut line is not followed
            // by more.
            ::close(append_fd_);
            append_fd_ = -1;
            lines_in_file_ = 2 * kept_;
            return path + ": " + std::strerror(error);
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fdatasync(append_fd_) != 0) {
        return path + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

}  // namespace tarnwickd
