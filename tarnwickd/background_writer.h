#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace tarnwickd {

// A thread of its own that stores what the loop hands it, so that a command
// never waits for the disk. What waits is one `Batch`, to which each hand-over
// adds (the newest text of a file, or more lines); the writer takes it whole.
// A store's error comes back to the loop at its next hand-over or flush, for
// its log. Destroyed, it stores what still waits, then stops.
template <typename Batch>
class BackgroundWriter {
public:
    // Run on the writer's thread; an error message, or nothing.
    using Store = std::function<std::optional<std::string>(Batch)>;

    explicit BackgroundWriter(Store store)
        : store_(std::move(store)), thread_([this] { Serve(); }) {}

    ~BackgroundWriter() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // `add(batch)` adds to what waits, and the writer is woken; the last
    // store's error, if it failed since it was last told.
    template <typename Add>
    std::optional<std::string> HandOver(Add&& add) {
        std::optional<std::string> failed;
        {
            const std::lock_guard lock(mutex_);
            if (!waiting_) {
                waiting_.emplace();
            }
            std::forward<Add>(add)(*waiting_);
            failed = std::exchange(failure_, std::nullopt);
        }
        changed_.notify_all();
        return failed;
    }

    // Waits until everything handed over is stored: before the exit. The
    // last store's error, as HandOver.
    std::optional<std::string> Flush() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !waiting_ && !writing_; });
        return std::exchange(failure_, std::nullopt);
    }

private:
    void Serve() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [this] { return stopping_ || waiting_; });
            if (!waiting_) {
                return;
            }
            Batch batch = std::move(*waiting_);
            waiting_.reset();
            writing_ = true;
            lock.unlock();
            std::optional<std::string> error = store_(std::move(batch));
            lock.lock();
            writing_ = false;
            if (error) {
                failure_ = std::move(error);
            }
            changed_.notify_all();
        }
    }

    Store store_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Batch> waiting_;  // nothing: nothing waits
    bool writing_ = false;
    bool stopping_ = false;
    std::optional<std::string> failure_;
    std::thread thread_;  // last: started once the rest is ready
};

}  // namespace tarnwickd
