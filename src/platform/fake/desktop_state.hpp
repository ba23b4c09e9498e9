// Scripted top-level windows and key state for tests and headless runs.
#pragma once

#include <mutex>

#include "platform/keyboard.hpp"
#include "platform/top_level_windows.hpp"

namespace marbloft {

class FakeTopLevelWindows final : public TopLevelWindows {
  public:
    Result<std::vector<TopLevel>> top_first() override;
    void set(std::vector<TopLevel> windows);

  private:
    std::mutex mutex_;
    std::vector<TopLevel> windows_;
};

class FakeKeyboard final : public Keyboard {
  public:
    Result<bool> escape_down() override;
    void set_escape(bool down);

  private:
    std::mutex mutex_;
    bool escape_ = false;
};

}  // namespace marbloft
