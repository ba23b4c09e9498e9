// An in-memory shortcut service: registrations live in a set; tests press keys by hand and can
// mark shortcuts as held by another program.
#pragma once

#include <mutex>
#include <vector>

#include "platform/hotkeys.hpp"

namespace marbloft {

class InMemoryHotkeys final : public GlobalHotkeys {
  public:
    void set_handler(Handler handler) override;
    bool is_registered(const Shortcut& shortcut) override;
    Result<> register_shortcut(const Shortcut& shortcut) override;
    Result<> unregister_shortcut(const Shortcut& shortcut) override;
    bool reaches_background() const override { return false; }

    // Shortcuts another program holds: registering them fails.
    void hold_elsewhere(const Shortcut& shortcut);
    // Delivers a press and a release of `shortcut` if it is registered.
    void press(const Shortcut& shortcut);
    std::vector<Shortcut> registered() const;
    int registration_count() const;

  private:
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<Shortcut> registered_;
    std::vector<Shortcut> held_elsewhere_;
    int registrations_ = 0;
};

}  // namespace marbloft
