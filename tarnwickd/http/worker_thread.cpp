/*
 * Runs posted work on one thread and brings each result back to the event loop. Post queues a job
 * and keeps its done in owed_; Serve runs the job, stores the result and writes to the eventfd,
 * which wakes the loop into Deliver, where result and done are matched by id. owed_ has no lock,
 * so Post, Stop and Deliver must stay on the loop's thread.
 */
#include "tarnwickd/http/worker_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tarnwickd {

WorkerThread::WorkerThread(EventLoop& loop, std::size_t most_waiting)
    : loop_(loop), most_waiting_(most_waiting) {
    event_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event_fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    source_ = loop_.AddFd(event_fd_, POLLIN, [this](short) { Deliver(); });
    // Started last, because Serve uses the eventfd as soon as work arrives.
    thread_ = std::thread([this] { Serve(); });
}

WorkerThread::~WorkerThread() {
    // The thread must be joined before the descriptor closes, since Serve may still write to it.
    // Unlike Stop, this calls no done.
    Halt();
    loop_.Remove(source_);
    close(event_fd_);
}

bool WorkerThread::Post(Work work, Done done) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ || waiting_.size() >= most_waiting_) {
            return false;
        }
        waiting_.push_back({++last_id_, std::move(work)});
    }
    // Outside the lock, yet in time: even if the work has finished already, Deliver cannot run
    // before this returns to the loop.
    owed_.emplace(last_id_, std::move(done));
    posted_.notify_one();
    return true;
}

void WorkerThread::Halt() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    posted_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void WorkerThread::Stop() {
    Halt();
    Deliver();
    // Only dropped work is left by now. The map is emptied first, so a done that calls back meets
    // no half-walked one.
    for (auto owed = std::exchange(owed_, {}); auto& [id, done] : owed) {
        done(std::nullopt);
    }
}

void WorkerThread::Serve() {
    std::unique_lock lock(mutex_);
    while (true) {
        posted_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        // Woken with nothing waiting means stopping.
        if (waiting_.empty()) {
            return;
        }
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        Result result{job.id, false, nullptr};
        try {
            result.value = job.work();
        } catch (...) {
            result.thrown = std::current_exception();
        }
        job = {};  // what the work holds goes here, not on the loop's thread
        lock.lock();
        finished_.push_back(std::move(result));
        const std::uint64_t one = 1;
        // A full counter is still readable: the loop is called either way.
        [[maybe_unused]] const ssize_t written = write(event_fd_, &one, sizeof one);
    }
}

void WorkerThread::Deliver() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(event_fd_, &count, sizeof count);
    // Swapped out so that each done runs without the mutex and may itself Post.
    std::deque<Result> finished;
    {
        const std::lock_guard lock(mutex_);
        finished.swap(finished_);
    }
    for (Result& result : finished) {
        const auto found = owed_.find(result.id);
        if (found == owed_.end()) {
            continue;
        }
        Done done = std::move(found->second);
        owed_.erase(found);
        if (result.thrown) {
            std::rethrow_exception(result.thrown);
        }
        done(result.value);
    }
}

}  // namespace tarnwickd
