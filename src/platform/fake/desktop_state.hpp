// Scripted monitors, top-level windows and pointer state for tests and headless runs.
#pragma once

#include <mutex>

#include "platform/displays.hpp"
#include "platform/input.hpp"
#include "platform/top_level_windows.hpp"

namespace marbloft {

class FakeDisplays final : public Displays {
public:
    // One 1920x1080 primary monitor at scale 1 until told otherwise.
    FakeDisplays();
    Result<std::vector<Monitor>> monitors() override;
    void set(std::vector<Monitor> monitors);

private:
    std::mutex mutex_;
    std::vector<Monitor> monitors_;
};

class FakeTopLevelWindows final : public TopLevelWindows {
public:
    Result<std::vector<TopLevel>> top_first() override;
    void set(std::vector<TopLevel> windows);

private:
    std::mutex mutex_;
    std::vector<TopLevel> windows_;
};

class FakeInput final : public Input {
public:
    Result<PointerState> pointer() override;
    Result<bool> escape_down() override;
    void set_pointer(PointerState state);
    void set_escape(bool down);

private:
    std::mutex mutex_;
    PointerState pointer_;
    bool escape_ = false;
};

}  // namespace marbloft
