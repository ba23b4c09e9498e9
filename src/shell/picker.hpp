// The window picker: a full-desktop window over everything, and a thread that finds the window
// under the pointer and reports hover, pick and cancel as events.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/top_level_windows.hpp"
#include "state/app_state.hpp"

namespace marbloft {

inline constexpr const char* kPickerLabel = "picker";

struct PickerSession {
    std::atomic<bool> running{true};
    std::thread thread;
    // Ends the thread and waits for it.
    void stop();
    ~PickerSession();
};

struct PickedRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PickedRect&, const PickedRect&) = default;
};

struct ListedWindow {
    std::string title;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The first window (topmost first) that may be picked and holds the point.
std::optional<PickedRect> window_under(const std::vector<TopLevel>& windows,
                                       const std::vector<std::uint64_t>& excluded, std::int32_t x,
                                       std::int32_t y);
// Every window that may be picked, topmost first: what the area selection snaps to.
std::vector<PickedRect> pickable_windows(const std::vector<TopLevel>& windows,
                                         const std::vector<std::uint64_t>& excluded);
// Visible, not minimised, at least 80 x 80 and with a title that is not only white space.
std::vector<ListedWindow> listable_windows(const std::vector<TopLevel>& windows);

Json picked_rect_to_json(const PickedRect& r);

Result<> open_window_picker(App& app);
Result<> close_window_picker(App& app);
// The picker window in its other use: a still of the desktop on which the user drags out the
// region to record (the page does the dragging and places the frame).
Result<> open_area_selection(App& app);
Result<std::vector<ListedWindow>> list_windows(App& app);

}  // namespace marbloft
