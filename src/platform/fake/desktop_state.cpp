/*
 * Holds a window list and an Escape key state that a setter replaces and a query returns
 * unchanged, so the caller of set() must supply the windows topmost first.
 */
#include "platform/fake/desktop_state.hpp"

namespace marbloft {

Result<std::vector<TopLevel>> FakeTopLevelWindows::top_first() {
    std::lock_guard lock(mutex_);
    return windows_;
}

void FakeTopLevelWindows::set(std::vector<TopLevel> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
}

Result<bool> FakeKeyboard::escape_down() {
    std::lock_guard lock(mutex_);
    return escape_;
}

void FakeKeyboard::set_escape(bool down) {
    std::lock_guard lock(mutex_);
    escape_ = down;
}

}  // namespace marbloft
