#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "tarnwickd/event_loop.h"

namespace tarnwickd {

// One thread beside the loop for work that would hold the loop up, such as
// a crypt(3) run: posted work runs there in turn, and its result comes back
// through an eventfd, a source of the loop, where its `done` is called. The
// work must touch nothing the loop uses; `done` runs on the loop's thread.
class WorkerThread {
public:
    using Work = std::function<bool()>;
    // The work's result; nothing when it was dropped by Stop before it ran.
    using Done = std::function<void(std::optional<bool> result)>;

    // At most `most_waiting` posts wait for the thread at once.
    WorkerThread(EventLoop& loop, std::size_t most_waiting);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // False, and nothing is posted, when the most are waiting already.
    bool Post(Work work, Done done);

    // Waits for the work that runs, drops what waits and calls every done
    // still owed, the dropped ones with nothing; nothing can be posted after.
    void Stop();

    // Posted, and their done not yet called.
    std::size_t Owed() const { return owed_.size(); }

private:
    struct Job {
        std::uint64_t id;
        Work work;
    };
    struct Result {
        std::uint64_t id;
        bool value = false;
        std::exception_ptr thrown;
    };

    // Drops what waits and joins the thread once the work that runs is done.
    void Halt();
    void Serve();
    void Deliver();

    EventLoop& loop_;
    std::size_t most_waiting_;
    int event_fd_ = -1;
    EventLoop::SourceId source_ = 0;
    std::uint64_t last_id_ = 0;
    std::map<std::uint64_t, Done> owed_;  // the loop's side alone

    std::mutex mutex_;  // guards what follows, shared with the thread
    std::condition_variable posted_;
    std::deque<Job> waiting_;
    std::deque<Result> finished_;
    bool stopping_ = false;

    std::thread thread_;
};

}  // namespace tarnwickd
