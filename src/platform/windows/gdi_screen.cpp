// The monitors (EnumDisplayMonitors) and the screen's pixels through GDI: a copy of the desktop's
// device context into a bitmap of our own. This is the reader that works everywhere, Wine and
// remote sessions included; it has no damage reports, so a frame is compared with the last one
// to tell whether the screen changed.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.hpp"
#include "platform/windows/windows_desktop.hpp"

namespace marbloft {

namespace {

// Everything here works in physical desktop pixels. GdiDisplays lists the monitors and takes
// single stills, while GdiFrameSource checks the requested area, builds two ScreenCopy bitmaps and
// hands them to a GdiGrabber. Both paths get their pixels from ScreenCopy::read, which blits the
// desktop into memory that the caller then reads directly. The grabber alternates between its two
// bitmaps, so one always holds the last delivered frame as the reference for the next comparison.
// Failures travel up as Result errors, and the GDI handles are released by the ScreenCopy
// destructor.
CaptureRect rect_of(const RECT& r) {
    return {r.left, r.top, static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
            static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))};
}

// GetDpiForMonitor (shcore.dll, Windows 8.1 and later), looked up at run time.
double monitor_scale(HMONITOR monitor) {
    using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    // The lookup runs once, on the first call, and a null result is kept too, so a system without
    // the function goes straight to 1.0 below.
    static const GetDpi get_dpi = [] {
        HMODULE shcore = ::LoadLibraryW(L"shcore.dll");
        return shcore ? reinterpret_cast<GetDpi>(
                            reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT x = 0, y = 0;
    // 96 DPI is scale 1, so a monitor that reports 144 gives 144 / 96 = 1.5.
    if (get_dpi && get_dpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y) == S_OK && x > 0) return x / 96.0;
    return 1.0;
}

// Called by EnumDisplayMonitors once per monitor; `user` carries the address of the vector in
// GdiDisplays::monitors. Returning TRUE even for an unreadable monitor keeps the enumeration
// going, so one bad entry does not hide the others.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM user) {
    auto& list = *reinterpret_cast<std::vector<Monitor>*>(user);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info)) return TRUE;
    Monitor m;
    std::wstring device(info.szDevice);
    // "\\.\DISPLAY1" -> "DISPLAY1"
    if (auto slash = device.rfind(L'\\'); slash != std::wstring::npos) device.erase(0, slash + 1);
    m.name = win32::utf8(device);
    m.bounds = rect_of(info.rcMonitor);
    m.work_area = rect_of(info.rcWork);
    m.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    // Windows reports 0 or 1 for "the hardware's default rate", which is no frequency in hertz;
    // the field then keeps its initial value.
    if (::EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1)
        m.refresh_hz = mode.dmDisplayFrequency;
    m.scale = monitor_scale(monitor);
    list.push_back(std::move(m));
    return TRUE;
}

// A top-down 32-bit bitmap that GDI copies the screen into.
class ScreenCopy {
  public:
    // An early return is enough to clean up at any step: `c` already owns what was created so far,
    // and its destructor skips the handles that are still null.
    static Result<ScreenCopy> make(std::uint32_t width, std::uint32_t height) {
        ScreenCopy c;
        c.width_ = width;
        c.height_ = height;
        c.screen_ = ::GetDC(nullptr);
        if (!c.screen_) return fail("cannot reach the screen: {}", win32::last_error().to_string());
        c.memory_ = ::CreateCompatibleDC(c.screen_);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = static_cast<LONG>(width);
        // A negative height asks for a top-down bitmap, so the first byte of the memory is the top
        // left pixel and rows can be addressed without flipping.
        info.bmiHeader.biHeight = -static_cast<LONG>(height);  // rows top first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        c.bitmap_ = ::CreateDIBSection(c.screen_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!c.memory_ || !c.bitmap_ || !bits)
            return fail("cannot make a {}x{} picture of the screen: {}", width, height,
                        win32::last_error().to_string());
        c.bits_ = static_cast<std::uint8_t*>(bits);
        // The bitmap must be selected into the memory context for BitBlt to draw on it. The object
        // it displaces is kept because the destructor has to put it back.
        c.previous_ = ::SelectObject(c.memory_, c.bitmap_);
        return c;
    }
    ScreenCopy(ScreenCopy&& o) noexcept { *this = std::move(o); }
    // Swapping gives each handle exactly one owner. After move construction the source holds the
    // null defaults and its destructor releases nothing; after assignment it releases what the
    // target held before.
    ScreenCopy& operator=(ScreenCopy&& o) noexcept {
        std::swap(screen_, o.screen_);
        std::swap(memory_, o.memory_);
        std::swap(bitmap_, o.bitmap_);
        std::swap(previous_, o.previous_);
        std::swap(bits_, o.bits_);
        std::swap(width_, o.width_);
        std::swap(height_, o.height_);
        return *this;
    }
    ScreenCopy(const ScreenCopy&) = delete;
    ~ScreenCopy() {
        // The order matters: a bitmap cannot be deleted while it is selected into a context, so
        // the old object goes back first.
        if (memory_ && previous_) ::SelectObject(memory_, previous_);
        if (bitmap_) ::DeleteObject(bitmap_);
        if (memory_) ::DeleteDC(memory_);
        if (screen_) ::ReleaseDC(nullptr, screen_);
    }

    // Copies the desktop from (x, y); with `cursor`, draws the pointer where it is. GDI leaves the
    // fourth byte 0: every pixel is made opaque.
    Result<> read(std::int32_t x, std::int32_t y, bool cursor) {
        if (!::BitBlt(memory_, 0, 0, static_cast<int>(width_), static_cast<int>(height_), screen_, x, y,
                      SRCCOPY | CAPTUREBLT))
            return fail("reading the screen failed: {}", win32::last_error().to_string());
        // The pointer is drawn into the copy, never on the desktop. It therefore takes part in the
        // comparison in GdiGrabber, where a pointer movement alone counts as a change.
        if (cursor) draw_cursor(x, y);
        ::GdiFlush();
        // GDI may batch its drawing, hence the flush before the memory is touched directly.
        // Widening to size_t before multiplying keeps the product out of 32-bit arithmetic. The
        // opaque byte of pixel 0 is at 3, of pixel 1 at 7.
        const std::size_t count = std::size_t{width_} * height_;
        for (std::size_t i = 0; i < count; ++i) bits_[i * 4 + 3] = 255;
        return {};
    }

    const std::uint8_t* bits() const { return bits_; }
    std::size_t bytes() const { return std::size_t{width_} * height_ * 4; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

  private:
    ScreenCopy() = default;

    // The hotspot and the area's origin are subtracted from the pointer's place: a pointer at 500
    // with hotspot 4, in an area starting at 100, is drawn at 396. If the pointer is hidden or
    // cannot be read, the picture simply goes without it.
    void draw_cursor(std::int32_t x, std::int32_t y) {
        CURSORINFO info{};
        info.cbSize = sizeof info;
        if (!::GetCursorInfo(&info) || !(info.flags & CURSOR_SHOWING) || !info.hCursor) return;
        ICONINFO icon{};
        if (!::GetIconInfo(info.hCursor, &icon)) return;
        // GetIconInfo creates these bitmaps for the caller. They are not needed for drawing, and
        // keeping them would leak two GDI objects per frame.
        if (icon.hbmMask) ::DeleteObject(icon.hbmMask);
        if (icon.hbmColor) ::DeleteObject(icon.hbmColor);
        ::DrawIconEx(memory_, info.ptScreenPos.x - static_cast<int>(icon.xHotspot) - x,
                     info.ptScreenPos.y - static_cast<int>(icon.yHotspot) - y, info.hCursor, 0, 0, 0, nullptr,
                     DI_NORMAL);
    }

    HDC screen_ = nullptr;
    HDC memory_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    std::uint8_t* bits_ = nullptr;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

class GdiDisplays final : public Displays {
  public:
    Result<std::vector<Monitor>> monitors() override {
        std::vector<Monitor> list;
        // The enumeration is synchronous, so handing the callback the address of a local vector is
        // valid.
        if (!::EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list)))
            return fail("cannot list the monitors: {}", win32::last_error().to_string());
        if (list.empty()) return fail("the system reports no monitor");
        return list;
    }

    Result<DesktopStill> grab_still(const CaptureRect& area) override {
        if (area.width == 0 || area.height == 0) return fail("the area is empty");
        auto copy = MB_TRY(ScreenCopy::make(area.width, area.height));
        // The area is taken as desktop coordinates here, unlike in GdiFrameSource::open, which
        // adds the monitor's origin.
        MB_TRY_VOID(copy.read(area.x, area.y, false));
        DesktopStill still;
        still.width = area.width;
        still.height = area.height;
        still.bgra.assign(reinterpret_cast<const char*>(copy.bits()), copy.bytes());
        return still;
    }

    // FFmpeg's own GDI grabber reads the still (for the display snapshot).
    std::optional<std::vector<std::string>> ffmpeg_still_input(const CaptureRect& area) override {
        return std::vector<std::string>{
            "-f",          "gdigrab",
            "-draw_mouse", "0",
            "-offset_x",   std::to_string(area.x),
            "-offset_y",   std::to_string(area.y),
            "-video_size", std::to_string(area.width) + "x" + std::to_string(area.height),
            "-i",          "desktop"};
    }
};

// Two pictures in turn: the screen is read into the one not shown last, compared with it, and
// on a change becomes the frame itself, so no frame is copied.
class GdiGrabber final : public FrameGrabber {
  public:
    GdiGrabber(ScreenCopy first, ScreenCopy second, std::int32_t x, std::int32_t y, bool cursor)
        : copies_{std::move(first), std::move(second)}, x_(x), y_(y), cursor_(cursor) {}

    // The returned view points into one of the two bitmaps and owns nothing. The next call reads
    // into the other bitmap, so a view survives that call; it is overwritten by the first read
    // after a newer frame has been delivered.
    Result<std::optional<FrameView>> next_frame(std::chrono::milliseconds wait) override {
        ScreenCopy& fresh = copies_[1 - shown_];
        const ScreenCopy& last = copies_[shown_];
        MB_TRY_VOID(fresh.read(x_, y_, cursor_));
        // The very first picture is always delivered, since there is nothing to compare it with.
        // When nothing changed, `shown_` stays, and the next call reads into the same spare bitmap
        // again.
        if (any_shown_ && std::memcmp(last.bits(), fresh.bits(), fresh.bytes()) == 0) {
            // No damage reports here: an unchanged screen is looked at again after the wait.
            std::this_thread::sleep_for(wait);
            return std::optional<FrameView>{};
        }
        shown_ = 1 - shown_;
        any_shown_ = true;
        FrameView view;
        view.pixels = fresh.bits();
        view.width = fresh.width();
        view.height = fresh.height();
        // Rows of 32-bit pixels need no padding, so 1920 pixels make a stride of 7680 bytes.
        view.stride = std::size_t{fresh.width()} * 4;
        view.time_ticks = monotonic_ticks(std::chrono::steady_clock::now());
        return std::optional<FrameView>(view);
    }

  private:
    ScreenCopy copies_[2];
    int shown_ = 0;
    bool any_shown_ = false;
    std::int32_t x_, y_;
    bool cursor_;
};

class GdiFrameSource final : public FrameSource {
  public:
    Result<std::unique_ptr<FrameGrabber>> open(const FrameSourceOptions& options) override {
        if (options.area.width == 0 || options.area.height == 0) return fail("the capture area is empty");
        auto first = MB_TRY(ScreenCopy::make(options.area.width, options.area.height));
        auto second = MB_TRY(ScreenCopy::make(options.area.width, options.area.height));
        // The options give the area relative to its monitor. With a monitor at x = 1920 and an
        // area at x = 100, the grabber reads from desktop x = 2020.
        return std::unique_ptr<FrameGrabber>(std::make_unique<GdiGrabber>(
            std::move(first), std::move(second), options.monitor.bounds.x + options.area.x,
            options.monitor.bounds.y + options.area.y, options.cursor));
    }
};

}  // namespace

std::unique_ptr<Displays> make_windows_displays() {
    return std::make_unique<GdiDisplays>();
}

std::unique_ptr<FrameSource> make_gdi_frame_source() {
    return std::make_unique<GdiFrameSource>();
}

}  // namespace marbloft
