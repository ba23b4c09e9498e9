/*
 * ProgramChosenSource answers inside the call with the current monitors, while choose_and_wait()
 * turns a source's callback into a blocking call with a time limit.
 */
#include "platform/capture_source.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace marbloft {

void ProgramChosenSource::choose(const CaptureWish&, Answer answer) {
    auto monitors = displays_.monitors();
    if (!monitors) return answer(fail(std::move(monitors.error())));
    answer(CaptureGrant{std::move(*monitors), frames_, {}});
}

Result<CaptureGrant> choose_and_wait(CaptureSource& source, const CaptureWish& wish,
                                     std::chrono::milliseconds timeout) {
    // Shared with the answer, which may come after this function has given up.
    struct Pending {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<Result<CaptureGrant>> result;
    };
    auto pending = std::make_shared<Pending>();
    // Called before the mutex is taken: a source that answers before choose() returns would
    // otherwise lock it twice on this thread.
    source.choose(wish, [pending](Result<CaptureGrant> r) {
        std::lock_guard lock(pending->mutex);
        pending->result = std::move(r);
        pending->answered.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    // The predicate is checked before sleeping, so an answer already stored returns at once.
    if (!pending->answered.wait_for(lock, timeout, [&] { return pending->result.has_value(); }))
        return fail("no answer from the desktop");
    return std::move(*pending->result);
}

}  // namespace marbloft
