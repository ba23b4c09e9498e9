// Calls carried to the thread that runs an event loop. Any thread may post work or make a call
// and wait for its result; the loop thread runs what is queued when it is woken. A call made on
// the loop thread itself runs at once. Once closed, nothing more runs: calls still queued are
// dropped and their callers get an error instead of waiting for ever.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/error.hpp"

namespace marbloft {

class LoopCalls {
  public:
    // `wake` asks the loop to call run_pending() soon; it is called from the posting thread, once
    // for each batch of work that finds the queue empty.
    explicit LoopCalls(std::function<void()> wake);

    // The thread whose loop runs the calls (by default the one that made this object).
    void set_loop_thread(std::thread::id id);
    bool on_loop_thread() const;

    // Queues `fn`; false (and `fn` dropped) once closed.
    bool post(std::function<void()> fn);
    // Runs what is queued now, in the order it was posted. On the loop thread only.
    void run_pending();
    // Stops taking calls and drops the queued ones.
    void close();
    bool closed() const;

    // Runs `fn` on the loop thread and returns its result (a Result<...>).
    template <typename Fn>
    auto call(Fn&& fn) -> decltype(fn()) {
        using R = decltype(fn());
        if (on_loop_thread()) return fn();
        // The answer is always given: by the call, or as kStopped when the call is dropped
        // unrun (its queue entry, the only owner, goes away).
        struct Answer {
            std::promise<R> promise;
            bool given = false;
            ~Answer() {
                if (!given) promise.set_value(R(fail(kStopped)));
            }
        };
        auto answer = std::make_shared<Answer>();
        auto future = answer->promise.get_future();
        // The queue entry must be the only owner: a reference kept here would keep a dropped
        // call's answer from ever being given.
        if (!post([answer = std::move(answer), f = std::forward<Fn>(fn)]() mutable {
                answer->promise.set_value(f());
                answer->given = true;
            }))
            return fail(kStopped);
        return future.get();
    }

    static constexpr const char* kStopped = "the window shell has stopped";

  private:
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::thread::id loop_thread_;
    bool closed_ = false;
};

}  // namespace marbloft
