/*
 * Samples the pointer on a background thread and turns button changes into timed events, kept in a
 * list under a mutex until the recorder is stopped.
 */
#include "capture/click_recorder.hpp"

#include <chrono>

namespace marbloft {

std::vector<MouseButton> PressDetector::presses(const PointerState& now) {
    const bool state[3] = {now.left, now.right, now.middle};
    static constexpr MouseButton kButtons[3] = {MouseButton::Left, MouseButton::Right, MouseButton::Middle};
    std::vector<MouseButton> out;
    for (int i = 0; i < 3; ++i) {
        // A held button counts once; one already down at the first poll counts as a press.
        if (state[i] && !down_[i]) out.push_back(kButtons[i]);
        down_[i] = state[i];
    }
    return out;
}

// Destroying a joinable thread would end the program, so this covers a recorder that was never
// stopped.
ClickRecorder::~ClickRecorder() {
    running->store(false);
    if (thread.joinable()) thread.join();
}

std::shared_ptr<ClickRecorder> start_click_recorder(Input& input) {
    auto recorder = std::make_shared<ClickRecorder>();
    // The thread shares the flag and the events but not the recorder itself, so dropping the last
    // recorder pointer still stops it. `input` must outlive the thread.
    recorder->thread = std::thread([&input, running = recorder->running, events = recorder->events] {
        const auto start = std::chrono::steady_clock::now();
        PressDetector detector;
        while (running->load()) {
            if (auto state = input.pointer()) {
                const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                for (MouseButton b : detector.presses(*state)) {
                    std::lock_guard lock(events->mutex);
                    events->list.push_back(ClickEvent{t, state->x, state->y, b});
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    return recorder;
}

std::vector<ClickEvent> stop_click_recorder(ClickRecorder& recorder) {
    // Joining first means no event can be added after the list is taken.
    recorder.running->store(false);
    if (recorder.thread.joinable()) recorder.thread.join();
    std::lock_guard lock(recorder.events->mutex);
    return std::move(recorder.events->list);
}

}  // namespace marbloft
