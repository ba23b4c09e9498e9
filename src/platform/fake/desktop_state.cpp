#include "platform/fake/desktop_state.hpp"

namespace marbloft {

FakeDisplays::FakeDisplays() {
    Monitor m;
    m.name = "screen";
    m.bounds = {0, 0, 1920, 1080};
    m.work_area = {0, 0, 1920, 1040};
    m.refresh_hz = 60;
    m.primary = true;
    monitors_.push_back(m);
}

Result<std::vector<Monitor>> FakeDisplays::monitors() {
    std::lock_guard lock(mutex_);
    return monitors_;
}

void FakeDisplays::set(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}

Result<std::vector<TopLevel>> FakeTopLevelWindows::top_first() {
    std::lock_guard lock(mutex_);
    return windows_;
}

void FakeTopLevelWindows::set(std::vector<TopLevel> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
}

Result<PointerState> FakeInput::pointer() {
    std::lock_guard lock(mutex_);
    return pointer_;
}

Result<bool> FakeInput::escape_down() {
    std::lock_guard lock(mutex_);
    return escape_;
}

void FakeInput::set_pointer(PointerState state) {
    std::lock_guard lock(mutex_);
    pointer_ = state;
}

void FakeInput::set_escape(bool down) {
    std::lock_guard lock(mutex_);
    escape_ = down;
}

}  // namespace marbloft
