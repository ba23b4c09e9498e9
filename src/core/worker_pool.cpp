/*
 * Threads started by the constructor take tasks in posting order from one mutex-guarded queue, and
 * the destructor joins them once that queue is drained.
 */
#include "core/worker_pool.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace marbloft {

WorkerPool::WorkerPool(unsigned threads) {
    // hardware_concurrency() may report 0, which gives 4 threads here; 8 gives 16.
    if (threads == 0) threads = std::max(4u, std::thread::hardware_concurrency() * 2);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // With an empty queue the wait only ends when stopping_ is set, so tasks posted before
            // shutdown still run.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception leaving a thread's function would terminate the process.
        try {
            task();
        } catch (const std::exception& e) {
            log::app()->error("worker task failed: {}", e.what());
        } catch (...) {
            log::app()->error("worker task failed");
        }
    }
}

}  // namespace marbloft
