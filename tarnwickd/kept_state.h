#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "relayops/command_executor.h"
#include "relayops/relay_claims.h"
#include "tarnwickd/background_writer.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/service_log.h"
#include "tarnwickd/state_folder.h"

namespace tarnwickd {

// What the service keeps in its state folder for its port, so that it
// outlives a stop, a crash and a power cut: the loads' byte after every
// latch (for `power-on = last`) and the run-time locks. The files are
// written on a thread of their own, the newest text of each winning, so
// that a latch never waits for the disk; a latch's byte is handed over
// once the loop's turn is done, after the answers and states it owed.
class KeptState : public relayops::LatchListener {
public:
    // No folder: nothing is kept, and LastLoads has nothing. `loop` must
    // outlive the object.
    KeptState(EventLoop& loop, std::optional<StateFolder> folder, std::int32_t port,
              ServiceLog& log);
    ~KeptState() override;
    KeptState(const KeptState&) = delete;
    KeptState& operator=(const KeptState&) = delete;

    bool HasFolder() const { return folder_.has_value(); }

    // The loads' byte the last run left; nothing when none was kept (the
    // first run, no folder) or the file is unreadable (with a log line).
    std::optional<std::uint8_t> LastLoads() const;

    // The run-time locks the last run left.
    relayops::RunTimeLocks Locks() const;

    // Keeps `locks` for the next run.
    void KeepLocks(const relayops::RunTimeLocks& locks);

    void Latched(const relayops::Latch& latch) override;

    // Waits until everything handed over is on the disk: before the exit.
    void Flush();

private:
    // File name -> its newest text.
    using Texts = std::map<std::string, std::string>;

    void Keep(const std::string& name, std::string text);
    void HandOver();
    std::optional<std::string> Store(const Texts& texts) const;

    EventLoop& loop_;
    EventLoop::SourceId hand_over_ = 0;
    std::optional<std::uint8_t> latched_;  // not yet handed to the writer
    std::optional<StateFolder> folder_;
    std::string relays_file_;
    std::string locks_file_;
    ServiceLog& log_;
    std::optional<BackgroundWriter<Texts>> writer_;  // last: stopped first
};

}  // namespace tarnwickd
