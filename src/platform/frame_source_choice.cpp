/*
 * Opens each capture through a preferred reader and, when that fails, through a fallback one. The
 * first open() makes the preferred reader and the outcome is kept for the object's lifetime, so a
 * reader that could not be made is not asked for again. A reader that was made but failed to open
 * one capture is still tried for the next.
 */
#include "platform/frame_source_choice.hpp"

#include <mutex>

#include "core/log.hpp"

namespace marbloft {

namespace {

class PreferredFrameSource final : public FrameSource {
  public:
    PreferredFrameSource(FrameSourceOption preferred, std::string fallback_name,
                         std::unique_ptr<FrameSource> fallback)
        : preferred_(std::move(preferred)),
          fallback_name_(std::move(fallback_name)),
          fallback_(std::move(fallback)) {}

    Result<std::unique_ptr<FrameGrabber>> open(const FrameSourceOptions& options) override {
        if (FrameSource* source = preferred_source()) {
            auto grabber = source->open(options);
            if (grabber) return grabber;
            log::capture()->warn("screen capture: {} could not start ({}); reading the screen through {}",
                                 preferred_.name, grabber.error(), fallback_name_);
            auto second = fallback_->open(options);
            // With both readers failed, the message joins both reasons; the second alone would
            // hide why the preferred one was not used.
            if (!second)
                return fail("{}: {}; {}: {}", preferred_.name, grabber.error().to_string(), fallback_name_,
                            second.error().to_string());
            return second;
        }
        return fallback_->open(options);
    }

  private:
    // The lock is held while `make` runs, so a capture starting meanwhile waits instead of making
    // a second reader. The returned pointer outlives the lock because made_ is not replaced once
    // set.
    FrameSource* preferred_source() {
        std::lock_guard lock(mutex_);
        if (!asked_) {
            asked_ = true;
            // Starts as an error, which stands when `make` is empty; calling an empty
            // std::function would throw.
            Result<std::unique_ptr<FrameSource>> made = fail("not built in");
            if (preferred_.make) made = preferred_.make();
            // A success holding a null pointer counts as a failure, so the log names the fallback
            // that open() will really use.
            if (made && !*made) made = fail("no reader was made");
            if (made) {
                made_ = std::move(*made);
                log::capture()->info("screen capture: {}", preferred_.name);
            } else {
                log::capture()->info("screen capture: {} ({} is not available: {})", fallback_name_,
                                     preferred_.name, made.error());
            }
        }
        return made_.get();
    }

    FrameSourceOption preferred_;
    std::string fallback_name_;
    std::unique_ptr<FrameSource> fallback_;
    std::mutex mutex_;
    bool asked_ = false;
    std::unique_ptr<FrameSource> made_;
};

}  // namespace

std::unique_ptr<FrameSource> prefer_frame_source(FrameSourceOption preferred, std::string fallback_name,
                                                 std::unique_ptr<FrameSource> fallback) {
    return std::make_unique<PreferredFrameSource>(std::move(preferred), std::move(fallback_name),
                                                  std::move(fallback));
}

}  // namespace marbloft
