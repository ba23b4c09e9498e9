// Helpers for tests on a real X display: a connection of the test's own, plain client windows
// and XTest input.
#pragma once

#include <functional>
#include <string>

struct _XDisplay;

namespace marbloft::testing {

using XWindowId = unsigned long;

class XTestDisplay {
  public:
    XTestDisplay();
    ~XTestDisplay();
    _XDisplay* get() const { return d_; }
    explicit operator bool() const { return d_ != nullptr; }

    // A plain mapped client window with a title that records button presses.
    XWindowId client_window(int x, int y, int width, int height, const std::string& title);
    void move_pointer(int x, int y);
    void button(bool down);
    void key(const char* keysym_name, bool down);
    // True when `w` received a button press since the last call.
    bool pressed(XWindowId w);

  private:
    _XDisplay* d_ = nullptr;
};

// Polls `done` every 10 ms, at most `tries` times.
bool eventually(const std::function<bool()>& done, int tries = 500);

}  // namespace marbloft::testing
