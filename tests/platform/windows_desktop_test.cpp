// The Windows desktop services against a real window and real key presses (under Wine on an X
// display in the Linux test run).
#include "platform/windows/windows_desktop.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace marbloft {
namespace {

using namespace std::chrono_literals;

void pump_messages(std::chrono::milliseconds for_how_long) {
    const auto until = std::chrono::steady_clock::now() + for_how_long;
    while (std::chrono::steady_clock::now() < until) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(10ms);
    }
}

// A borderless window on top of everything, filled with one colour.
class ColourWindow {
  public:
    ColourWindow(RECT where, COLORREF colour) {
        WNDCLASSW cls{};
        cls.lpfnWndProc = ::DefWindowProcW;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = L"MarbloftTestColour";
        ::RegisterClassW(&cls);
        hwnd_ = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, cls.lpszClassName, L"colour",
                                  WS_POPUP | WS_VISIBLE, where.left, where.top, where.right - where.left,
                                  where.bottom - where.top, nullptr, nullptr, cls.hInstance, nullptr);
        set(colour);
    }
    ~ColourWindow() {
        ::DestroyWindow(hwnd_);
        if (brush_) ::DeleteObject(brush_);
    }
    void set(COLORREF colour) {
        HBRUSH old = brush_;
        brush_ = ::CreateSolidBrush(colour);
        ::SetClassLongPtrW(hwnd_, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush_));
        ::InvalidateRect(hwnd_, nullptr, TRUE);
        ::UpdateWindow(hwnd_);
        if (old) ::DeleteObject(old);
        pump_messages(400ms);
    }
    bool valid() const { return hwnd_ != nullptr; }

  private:
    HWND hwnd_ = nullptr;
    HBRUSH brush_ = nullptr;
};

// How many pixels of a B, G, R, A picture are exactly the colour, opaque.
std::size_t count_of(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                     std::size_t stride, COLORREF colour) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = pixels + y * stride + x * 4;
            n += p[0] == GetBValue(colour) && p[1] == GetGValue(colour) && p[2] == GetRValue(colour) &&
                 p[3] == 255;
        }
    return n;
}

TEST(WindowsScreen, FramesShowAWindowWhereItIsAndComeOnlyWhenItChanges) {
    auto displays = make_windows_displays();
    auto monitors = displays->monitors();
    ASSERT_TRUE(monitors) << monitors.error().to_string();
    const Monitor* primary = primary_monitor(*monitors);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->bounds.width, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(primary->bounds.height, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CYSCREEN)));

    const COLORREF red = RGB(200, 30, 40), blue = RGB(20, 60, 210);
    ColourWindow window(
        {primary->bounds.x + 120, primary->bounds.y + 80, primary->bounds.x + 210, primary->bounds.y + 140},
        red);
    ASSERT_TRUE(window.valid());

    // A still that holds the window and some of the desktop around it.
    auto still = displays->grab_still({primary->bounds.x + 100, primary->bounds.y + 60, 130, 100});
    ASSERT_TRUE(still) << still.error().to_string();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(still->bgra.data());
    EXPECT_EQ(count_of(bytes, 130, 100, 130 * 4, red), 90u * 60u);

    auto source = make_gdi_frame_source();
    auto grabber = source->open({*primary, {120, 80, 90, 60}, false});
    ASSERT_TRUE(grabber) << grabber.error().to_string();
    auto first = (*grabber)->next_frame(20ms);
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->width, 90u);
    EXPECT_EQ((*first)->height, 60u);
    EXPECT_EQ(count_of((*first)->pixels, 90, 60, (*first)->stride, red), 90u * 60u);
    EXPECT_TRUE((*first)->time_ticks.has_value());

    auto unchanged = (*grabber)->next_frame(20ms);
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(unchanged->has_value()) << "a frame of a screen that did not change";

    window.set(blue);
    auto changed = (*grabber)->next_frame(20ms);
    ASSERT_TRUE(changed);
    ASSERT_TRUE(changed->has_value()) << "no frame after the window changed colour";
    EXPECT_EQ(count_of((*changed)->pixels, 90, 60, (*changed)->stride, blue), 90u * 60u);
}

void send_keys(std::initializer_list<WORD> keys, bool down) {
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = key;
        in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        inputs.push_back(in);
    }
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST(WindowsHotkeys, APressReachesTheHandlerAndItsReleaseFollows) {
    auto hotkeys = make_windows_hotkeys();
    std::atomic<int> presses{0}, releases{0};
    hotkeys->set_handler([&](const Shortcut& s, bool pressed) {
        if (s.text() != "Ctrl+Shift+F9") return;
        (pressed ? presses : releases)++;
    });
    const Shortcut shortcut{kCtrl | kShift, "F9"};
    ASSERT_TRUE(hotkeys->register_shortcut(shortcut));
    EXPECT_TRUE(hotkeys->is_registered(shortcut));
    auto again = hotkeys->register_shortcut(shortcut);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "Ctrl+Shift+F9 is already registered");
    EXPECT_FALSE(hotkeys->register_shortcut({kCtrl, "NoSuchKey"}));

    send_keys({VK_CONTROL, VK_SHIFT, VK_F9}, true);
    send_keys({VK_F9, VK_SHIFT, VK_CONTROL}, false);
    for (int i = 0; i < 300 && releases == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);

    ASSERT_TRUE(hotkeys->unregister_shortcut(shortcut));
    EXPECT_FALSE(hotkeys->is_registered(shortcut));
    send_keys({VK_CONTROL, VK_SHIFT, VK_F9}, true);
    send_keys({VK_F9, VK_SHIFT, VK_CONTROL}, false);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(presses, 1) << "a press after the shortcut was released";
}

}  // namespace
}  // namespace marbloft
