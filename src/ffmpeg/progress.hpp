// Progress of an encode job: messages from the FFmpeg runs of one job travel through a
// channel to one forwarder, which turns each into an "encode-progress" event for the pages.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/events.hpp"

namespace marbloft {

struct EncodeProgress {
    std::uint8_t pass = 1;  // 1-based number of the FFmpeg run within the job
    std::uint8_t total_passes = 1;
    double percent = 0;  // of this run, 0 to 100
    double overall = 0;  // of the whole job, 0 to 100: only moves forward, and the job ends at 100
    friend bool operator==(const EncodeProgress&, const EncodeProgress&) = default;
};

// {"pass", "total_passes", "percent", "overall"} in that order.
Json to_json(const EncodeProgress& progress);

namespace detail {
struct ProgressChannel;
struct ProgressSenderGuard;
}  // namespace detail

class ProgressReceiver;

// The sending end. Copies share one end; the channel closes when the last copy goes away.
class ProgressSender {
  public:
    // Returns false when the receiving end is gone (the message is dropped).
    bool send(const EncodeProgress& progress) const;

  private:
    friend std::pair<ProgressSender, ProgressReceiver> progress_channel();
    std::shared_ptr<detail::ProgressSenderGuard> guard_;
};

// The receiving end; one owner.
class ProgressReceiver {
  public:
    ProgressReceiver(ProgressReceiver&&) noexcept = default;
    ProgressReceiver& operator=(ProgressReceiver&&) noexcept = default;
    ~ProgressReceiver();

    // Waits for the next message; nullopt once every sender is gone and nothing is queued.
    std::optional<EncodeProgress> recv();

  private:
    friend std::pair<ProgressSender, ProgressReceiver> progress_channel();
    explicit ProgressReceiver(std::shared_ptr<detail::ProgressChannel> channel)
        : channel_(std::move(channel)) {}
    std::shared_ptr<detail::ProgressChannel> channel_;
};

std::pair<ProgressSender, ProgressReceiver> progress_channel();

// The stretch of a job's bar that one FFmpeg run fills, in percent of the whole job.
struct ProgressSpan {
    double from = 0;
    double to = 100;
    double at(double fraction) const { return from + (to - from) * fraction; }
};

// Divides one job's bar among its FFmpeg runs. Each run takes a share of what is left of the bar,
// so the bar only moves forward, a run the job adds late (a retry) still moves it, and finish()
// fills it however early the job ends.
class JobProgress {
  public:
    explicit JobProgress(std::optional<ProgressSender> sink) : sink_(std::move(sink)) {}
    const std::optional<ProgressSender>& sink() const { return sink_; }
    // The next run's stretch: `share` (0 to 1) of what is left of the bar.
    ProgressSpan take(double share);
    // Ends `pass` at 100 % and the job's bar where that run's stretch ends.
    void end_run(std::uint8_t pass, std::uint8_t total_passes, ProgressSpan span) const;
    // The job's last message: `pass` at 100 % and the bar full.
    void finish(std::uint8_t pass, std::uint8_t total_passes) const;

  private:
    std::optional<ProgressSender> sink_;
    double at_ = 0;
};

// Emits "encode-progress" for every message until every sender of the channel is gone.
// `events` must outlive the forwarder. The thread is joined by join() or by the destructor, so keep the job's
// sender only as long as the job runs.
class ProgressForwarder {
  public:
    ProgressForwarder(const EventSink& events, ProgressReceiver receiver);
    ProgressForwarder(const ProgressForwarder&) = delete;
    ProgressForwarder& operator=(const ProgressForwarder&) = delete;
    ~ProgressForwarder();
    void join();

  private:
    std::thread thread_;
};

}  // namespace marbloft
