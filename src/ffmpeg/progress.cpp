/*
 * A queue under one mutex carries progress messages from the senders to one forwarding thread.
 * send() appends and wakes that thread, recv() sleeps until there is a message or the senders are
 * gone, and the forwarder's loop hands each message to the event sink as JSON. JobProgress decides
 * beforehand which stretch of the bar a run fills.
 */
#include "ffmpeg/progress.hpp"

#include <algorithm>

namespace marbloft {

namespace detail {

struct ProgressChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<EncodeProgress> queue;
    bool senders_gone = false;
    bool receiver_gone = false;
};

// Copies of a sender share it through a shared_ptr, so its destructor runs once, when the last
// copy goes; that ends the receiver's wait.
struct ProgressSenderGuard {
    std::shared_ptr<ProgressChannel> channel;
    ~ProgressSenderGuard() {
        {
            // Set under the mutex, else a receiver between its check and its sleep would miss the
            // wake-up.
            std::lock_guard lock(channel->mutex);
            channel->senders_gone = true;
        }
        channel->ready.notify_all();
    }
};

}  // namespace detail

Json to_json(const EncodeProgress& progress) {
    Json j = Json::object();
    j["pass"] = progress.pass;
    j["total_passes"] = progress.total_passes;
    j["percent"] = progress.percent;
    j["overall"] = progress.overall;
    return j;
}

ProgressSpan JobProgress::take(double share) {
    // Two shares of 0.5 give 0 to 50, then 50 to 75; a share of 1 takes the rest.
    const ProgressSpan span{at_, at_ + (100.0 - at_) * std::clamp(share, 0.0, 1.0)};
    at_ = span.to;
    return span;
}

void JobProgress::end_run(std::uint8_t pass, std::uint8_t total_passes, ProgressSpan span) const {
    if (sink_) sink_->send({pass, total_passes, 100.0, span.to});
}

void JobProgress::finish(std::uint8_t pass, std::uint8_t total_passes) const {
    if (sink_) sink_->send({pass, total_passes, 100.0, 100.0});
}

bool ProgressSender::send(const EncodeProgress& progress) const {
    if (!guard_) return false;
    auto& channel = *guard_->channel;
    {
        std::lock_guard lock(channel.mutex);
        if (channel.receiver_gone) return false;
        channel.queue.push_back(progress);
    }
    channel.ready.notify_one();
    return true;
}

ProgressReceiver::~ProgressReceiver() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    channel_->queue.clear();
}

std::optional<EncodeProgress> ProgressReceiver::recv() {
    if (!channel_) return std::nullopt;
    std::unique_lock lock(channel_->mutex);
    // Messages queued before the close still come out: the end is reported only on an empty queue.
    channel_->ready.wait(lock, [&] { return !channel_->queue.empty() || channel_->senders_gone; });
    if (channel_->queue.empty()) return std::nullopt;
    EncodeProgress next = channel_->queue.front();
    channel_->queue.pop_front();
    return next;
}

std::pair<ProgressSender, ProgressReceiver> progress_channel() {
    auto channel = std::make_shared<detail::ProgressChannel>();
    ProgressSender sender;
    sender.guard_.reset(new detail::ProgressSenderGuard{channel});
    return {std::move(sender), ProgressReceiver(std::move(channel))};
}

ProgressForwarder::ProgressForwarder(const EventSink& events, ProgressReceiver receiver)
    : thread_([&events, rx = std::move(receiver)]() mutable {
          while (auto progress = rx.recv()) events.emit("encode-progress", to_json(*progress));
      }) {}

ProgressForwarder::~ProgressForwarder() {
    join();
}

void ProgressForwarder::join() {
    // Returns only after the last sender is gone, so a caller that still holds one would wait
    // forever.
    if (thread_.joinable()) thread_.join();
}

}  // namespace marbloft
