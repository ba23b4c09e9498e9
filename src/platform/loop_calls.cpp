/*
 * Keeps a queue that posting threads fill and the loop thread empties in batches. Functions run,
 * and dropped ones are destroyed, after the lock is released, so they may call back into this
 * object.
 */
#include "platform/loop_calls.hpp"

namespace marbloft {

LoopCalls::LoopCalls(std::function<void()> wake)
    : wake_(std::move(wake)), loop_thread_(std::this_thread::get_id()) {}

void LoopCalls::set_loop_thread(std::thread::id id) {
    std::lock_guard lock(mutex_);
    loop_thread_ = id;
}

bool LoopCalls::on_loop_thread() const {
    std::lock_guard lock(mutex_);
    return loop_thread_ == std::this_thread::get_id();
}

bool LoopCalls::post(std::function<void()> fn) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        first = queue_.empty();
        queue_.push_back(std::move(fn));
    }
    // Three posts before the loop runs cause one wake, and one batch takes all three.
    if (first) wake_();
    return true;
}

void LoopCalls::run_pending() {
    // Work posted while a batch runs lands in the emptied queue and waits for the next
    // run_pending.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        batch.swap(queue_);
    }
    for (auto& fn : batch) fn();
}

void LoopCalls::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    // Destroyed outside the lock: a dropped call's destruction releases its waiting caller.
}

bool LoopCalls::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace marbloft
