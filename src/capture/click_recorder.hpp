// Mouse presses during a segment, for the click highlights of the editor.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/input.hpp"
#include "state/clip.hpp"

namespace marbloft {

// Finds presses: a button that was up at the previous poll and is down now.
class PressDetector {
  public:
    // The buttons pressed since the previous state, in the order Left, Right, Middle.
    std::vector<MouseButton> presses(const PointerState& now);

  private:
    bool down_[3] = {false, false, false};
};

struct ClickRecorder {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    struct Events {
        std::mutex mutex;
        std::vector<ClickEvent> list;
    };
    std::shared_ptr<Events> events = std::make_shared<Events>();

    ClickRecorder() = default;
    ClickRecorder(const ClickRecorder&) = delete;
    ClickRecorder& operator=(const ClickRecorder&) = delete;
    ~ClickRecorder();
};

// Polls the pointer every 5 ms on its own thread; event times are seconds since the start.
std::shared_ptr<ClickRecorder> start_click_recorder(Input& input);

// Stops the thread and takes its events.
std::vector<ClickEvent> stop_click_recorder(ClickRecorder& recorder);

}  // namespace marbloft
