// Calls from any thread carried to the thread that runs the loop, and what happens to them when
// the loop stops.
#include "platform/loop_calls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <vector>

namespace marbloft {
namespace {

// A loop on its own thread that runs the queued calls whenever it is woken, until stopped.
class Loop {
  public:
    Loop()
        : calls([this] {
              std::lock_guard lock(mutex_);
              woken_ = true;
              cv_.notify_one();
          }) {
        thread_ = std::thread([this] {
            calls.set_loop_thread(std::this_thread::get_id());
            started_ = true;
            std::unique_lock lock(mutex_);
            while (!stop_) {
                cv_.wait(lock, [&] { return woken_ || stop_; });
                woken_ = false;
                lock.unlock();
                calls.run_pending();
                lock.lock();
            }
        });
        while (!started_) std::this_thread::yield();
    }
    ~Loop() { stop(); }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            cv_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }
    std::thread::id id() const { return thread_.get_id(); }

    LoopCalls calls;

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false, stop_ = false;
    std::atomic<bool> started_{false};
    std::thread thread_;
};

TEST(LoopCalls, CallsFromManyThreadsRunOnTheLoopInTheirOrder) {
    Loop loop;
    constexpr int kThreads = 4, kCalls = 200;
    std::vector<std::vector<int>> seen(kThreads);  // touched on the loop thread only
    std::atomic<int> off_loop{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                auto r = loop.calls.call([&, t, i]() -> Result<int> {
                    if (std::this_thread::get_id() != loop.id()) ++off_loop;
                    seen[t].push_back(i);
                    // A call made on the loop thread runs at once instead of waiting for itself.
                    return loop.calls.call([i]() -> Result<int> { return i * 2; });
                });
                ASSERT_TRUE(r);
                EXPECT_EQ(*r, i * 2);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(off_loop, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kCalls));
        for (int i = 0; i < kCalls; ++i) EXPECT_EQ(seen[t][i], i);
    }
}

TEST(LoopCalls, ClosingReleasesWaitingCallersAndRefusesNewCalls) {
    LoopCalls calls([] {});  // this thread is the loop, and it never runs what is queued
    std::atomic<bool> returned{false};
    Result<int> waited = 0, after = 0;
    std::thread caller([&] {
        waited = calls.call([]() -> Result<int> { return 1; });
        returned = true;
        after = calls.call([]() -> Result<int> { return 2; });
    });
    for (int i = 0; i < 50 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(returned) << "the call cannot have run";
    calls.close();
    caller.join();
    for (const Result<int>* r : {&waited, &after}) {
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().to_string(), LoopCalls::kStopped);
    }
    EXPECT_FALSE(calls.post([] {}));
}

}  // namespace
}  // namespace marbloft
