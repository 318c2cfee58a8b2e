#pragma once

#include <exception>
#include <utility>

namespace tarnwickd {

// Keeps an exception from crossing into the C library that called us back
// (libmicrohttpd, libmosquitto): the callback's body runs inside Run, what
// it throws is kept, the library gets the callback's failure value, and the
// code that called into the library rethrows it once control is back in our
// own frames, where the loop's run ends the way it ends on any exhausted
// resource.
class CallbackGuard {
public:
    // Runs `body` (returning nothing); a throw is kept.
    template <typename Body>
    void Run(Body&& body) noexcept {
        try {
            std::forward<Body>(body)();
        } catch (...) {
            Keep(std::current_exception());
        }
    }

    // Runs `body` and returns its result; on a throw, keeps it and returns
    // `on_throw` (the library's "failed" value).
    template <typename Result, typename Body>
    Result Run(Result on_throw, Body&& body) noexcept {
        try {
            return std::forward<Body>(body)();
        } catch (...) {
            Keep(std::current_exception());
            return on_throw;
        }
    }

    // Rethrows the first kept exception, if any, and forgets it.
    void Rethrow() {
        if (kept_) {
            std::rethrow_exception(std::exchange(kept_, nullptr));
        }
    }

private:
    void Keep(std::exception_ptr thrown) noexcept {
        if (!kept_) {
            kept_ = std::move(thrown);
        }
    }

    std::exception_ptr kept_;
};

}  // namespace tarnwickd
