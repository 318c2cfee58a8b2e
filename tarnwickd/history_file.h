#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tarnwickd/background_writer.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/history.h"
#include "tarnwickd/service_log.h"
#include "tarnwickd/state_folder.h"

namespace tarnwickd {

// The history kept in the state folder (history-378 for $378), so that it
// outlives a restart: one JSON line per entry, appended on a thread of its
// own so that a command never waits for the disk (the entries handed over
// once the loop's turn is done, after the answers it owed), and rewritten with the
// newest `kept` entries once it has grown to twice that. A line a power cut
// left half-written is skipped when it is read back.
class HistoryFile : public RecordListener {
public:
    // No folder: nothing is kept and Load has nothing. `loop` must outlive
    // the object.
    HistoryFile(EventLoop& loop, std::optional<StateFolder> folder, std::int32_t port,
                ServiceLog& log, std::size_t kept = History::kKept);
    ~HistoryFile() override;
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    // The entries the last runs left, oldest first; call once, before the
    // first Recorded.
    std::vector<HistoryEntry> Load();

    void Recorded(const HistoryEntry& entry) override;

    // Waits until every entry handed over is on the disk: before the exit.
    void Flush();

private:
    void HandOver();
    // On the writer's thread: the entries that wait, appended; or the file
    // rewritten with the newest ones.
    std::optional<std::string> Store(const std::vector<HistoryEntry>& entries);
    std::optional<std::string> Append(const std::string& text);

    EventLoop& loop_;
    EventLoop::SourceId hand_over_ = 0;
    std::vector<HistoryEntry> recorded_;  // not yet handed to the writer
    std::optional<StateFolder> folder_;
    std::string name_;
    ServiceLog& log_;
    std::size_t kept_;
    // The writer's own: the newest lines and how many the file holds.
    std::deque<std::string> newest_;
    std::size_t lines_in_file_ = 0;
    int append_fd_ = -1;
    std::optional<BackgroundWriter<std::vector<HistoryEntry>>> writer_;  // last: stopped first
};

}  // namespace tarnwickd
