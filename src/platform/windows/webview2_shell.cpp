// The program's windows on Windows: Win32 windows each hosting a WebView2 controller. Pages load
// from https://marbloft.localhost/ (page assets) and https://marbloft-file.localhost/ (files of
// the application folder), both answered here through WebResourceRequested, so no request leaves
// the program. A script added to every document gives the pages the same message handler as on
// Linux (window.webkit.messageHandlers.marbloft); their messages arrive as WebMessageReceived,
// replies and events go back through ExecuteScript. Every window and WebView2 call happens on the
// thread that runs the message loop; other threads' calls are queued to it (LoopCalls) and a
// message to a hidden window wakes it.
#include "platform/win32/win32.hpp"
// after windows.h
#include <commdlg.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/log.hpp"
#include "platform/loop_calls.hpp"
#include "platform/win32/com.hpp"
#include "platform/window_pages.hpp"
#include "platform/window_shape.hpp"
#include "platform/windows/webview2_runtime.hpp"
#include "platform/windows/window_styles.hpp"
#include "platform/windows/windows_desktop.hpp"

namespace marbloft {

namespace {

// WebView2Shell turns WindowShell calls into work on the loop's thread: most public methods wrap
// their body in calls_.call or calls_.post, which wakes the hidden calls window, whose procedure
// runs the queue. Creating a window starts the shared runtime environment if needed, makes the
// Win32 window, then attaches a view with its handlers before navigating to the page. From then on
// window_proc finds the Win through the window's user data, keeps the view fitted and reports
// geometry and focus to the page as scripts. Win records live in windows_ and stay there once
// attached, since closing a window merely hides it.
constexpr UINT kRunCalls = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"MarbloftWindow";
constexpr const wchar_t* kCallsClass = L"MarbloftLoopCalls";
// Kept without a trailing slash. The checks below append "/" before comparing, so a longer host
// name that merely begins with the same text does not match.
const std::string kPageOrigin = "https://marbloft.localhost";
const std::string kFileOrigin = "https://marbloft-file.localhost";
// Longest wait for the runtime to start or to make a view.
constexpr ULONGLONG kStartPatienceMs = 60'000;

// What each page runs before its own scripts: the message handler the page bridge looks for.
constexpr const wchar_t* kBridgeScript =
    LR"((function(){var w=window.chrome&&window.chrome.webview;if(!w)return;)"
    LR"(window.webkit=window.webkit||{};window.webkit.messageHandlers=window.webkit.messageHandlers||{};)"
    LR"(window.webkit.messageHandlers.marbloft={postMessage:function(m){w.postMessage(m);}};})();)";

// A WebView2 handler (a COM object with one Invoke) around a function. It deletes itself, as
// itself, with its last reference.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Interface, const GUID* Iid, typename... Args>
class Handler final : public Interface {
  public:
    // The count starts at 1, and that reference belongs to whoever wrote `new`. Each creator below
    // therefore calls Release once the handler has been handed over, and the runtime's own
    // references keep it alive.
    explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Iid)) {
            *out = static_cast<Interface*>(this);
            // COM requires a returned interface to carry its own reference, which the caller
            // releases.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object, refs_ included, is gone after the
        // delete.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

  private:
    // Atomic, so references may be taken and dropped on different threads without losing a count.
    std::atomic<ULONG> refs_{1};
    std::function<HRESULT(Args...)> fn_;
};
#pragma GCC diagnostic pop

using EnvironmentDone = Handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                &wv2::IID_EnvironmentCompleted, HRESULT, wv2::ICoreWebView2Environment*>;
using ControllerDone = Handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               &wv2::IID_ControllerCompleted, HRESULT, wv2::ICoreWebView2Controller*>;
using MessageReceived =
    Handler<wv2::ICoreWebView2WebMessageReceivedEventHandler, &wv2::IID_WebMessageReceivedHandler,
            wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs*>;
using ResourceRequested =
    Handler<wv2::ICoreWebView2WebResourceRequestedEventHandler, &wv2::IID_WebResourceRequestedHandler,
            wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStarting =
    Handler<wv2::ICoreWebView2NavigationStartingEventHandler, &wv2::IID_NavigationStartingHandler,
            wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    Handler<wv2::ICoreWebView2NewWindowRequestedEventHandler, &wv2::IID_NewWindowRequestedHandler,
            wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs*>;

// Text the runtime hands out, freed as it asks.
std::string take_text(LPWSTR text) {
    // Callers pass a pointer they set to null before asking the runtime, so a getter that left it
    // alone gives empty text, which then fails the origin checks.
    if (!text) return {};
    std::string out = win32::utf8(text);
    ::CoTaskMemFree(text);
    return out;
}

// The cast keeps the 32 bits of the HRESULT as they are, so a failure code reaches the system's
// message lookup unchanged.
Error hresult_error(HRESULT hr, const std::string& what) {
    return win32::system_error(static_cast<DWORD>(hr)).context(what);
}

// Runs the thread's messages until `done()` or the wait ends; false when it ended first.
template <typename Done>
bool pump_until(Done done, ULONGLONG patience_ms) {
    // Messages are dispatched while waiting, so window procedures and queued calls can run inside
    // this function. Callers must leave their state consistent before entering it. The 64-bit tick
    // count does not wrap after 49 days as the 32-bit one does.
    const ULONGLONG until = ::GetTickCount64() + patience_ms;
    while (!done()) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Taking WM_QUIT off the queue here would make the outer loop miss it and run on, so
            // it is posted again before leaving.
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that waits for it
                return done();
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // The messages just dispatched may have delivered the answer; without this test the
        // function would sleep up to 50 ms more, or report a timeout although the work was done.
        if (done()) break;
        if (::GetTickCount64() >= until) return false;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return true;
}

// Starts an asynchronous creation (`start` hands the runtime a completion handler) and runs the
// thread's messages until the runtime answers; `out` then holds what it made. An answer that
// comes after the wait was given up finds only the handler's own state.
template <typename Done, typename T, typename Start>
Result<> await_creation(win32::Com<T>& out, Start start, const char* what) {
    // The initial E_PENDING is a failure code, so a state that never received an answer cannot be
    // taken for success.
    struct State {
        bool done = false;
        HRESULT outcome = E_PENDING;
        win32::Com<T> made;
    };
    // Shared between this call and the handler. After a timeout the runtime may still hold the
    // handler and invoke it; it then writes into this state and not into a stack frame that is
    // gone.
    auto state = std::make_shared<State>();
    auto* handler = new Done([state](HRESULT result, T* created) -> HRESULT {
        state->outcome = result;
        if (SUCCEEDED(result)) state->made.adopt(created);
        state->done = true;
        return S_OK;
    });
    const HRESULT asked = start(handler);
    // When the start itself is refused no answer will come, and the short circuit avoids waiting a
    // minute for it.
    const bool finished = SUCCEEDED(asked) && pump_until([&] { return state->done; }, kStartPatienceMs);
    handler->Release();
    if (FAILED(asked)) return fail(hresult_error(asked, what));
    if (!finished) return fail("{}: no answer within a minute", what);
    // A successful code without an object counts as a failure too, so on success `out` has been
    // given an interface that is not null.
    if (FAILED(state->outcome) || !state->made) return fail(hresult_error(state->outcome, what));
    out.adopt(state->made.get());
    return {};
}

// Per-monitor DPI functions of Windows 10 1607 and later, looked up at run time.
UINT window_dpi(HWND hwnd) {
    using Fn = UINT(WINAPI*)(HWND);
    static const Fn get = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    const UINT dpi = get ? get(hwnd) : 0;
    // Where the function is missing or returns 0, 96 is assumed, so callers can divide by 96 and
    // get scale 1.
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// "%2F" and the like in the path of an address, as the UTF-8 bytes they stand for.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Both digits must exist and be hexadecimal, otherwise the percent sign is kept as
        // ordinary text: "%2F" becomes 2 * 16 + 15 = 47, a slash, while "%4" and "%zz" stay as
        // written. A "+" is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The window's user data holds the raw address of this record, so it must not move and must
// outlive its HWND. That is why the map stores it behind a unique_ptr.
struct Win {
    WindowDefinition definition;
    HWND hwnd = nullptr;
    win32::Com<wv2::ICoreWebView2Controller> controller;
    win32::Com<wv2::ICoreWebView2> view;
    std::function<void()> geometry_changed;
    std::function<bool()> may_close;
    // What geometry_settled last saw; it tells a move from a resize by comparing with these.
    WindowRect last_rect;
    // Zero means not measured yet, which keeps the first measurement from being reported as a
    // change of scale.
    UINT last_dpi = 0;
    // Index 0 is the big icon and 1 the small one, as in set_icon_png. The record owns them and
    // they are destroyed by hand, since WM_SETICON does not take ownership.
    HICON icons[2] = {nullptr, nullptr};
};

class WebView2Shell;
WebView2Shell* g_shell = nullptr;  // the window procedure's way back; one shell per process

class WebView2Shell final : public WindowShell {
  public:
    // To be constructed on the thread that later calls run(): Windows delivers a window's messages
    // to the thread that created it, and the calls window is created here. The wake-up function
    // reads calls_window_ when it is called, not now, so it may be set up before that window
    // exists.
    explicit WebView2Shell(Displays& displays)
        : displays_(displays), calls_([this] { ::PostMessageW(calls_window_, kRunCalls, 0, 0); }) {
        g_shell = this;
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = &WebView2Shell::window_proc;
        cls.hInstance = instance;
        cls.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
        cls.lpszClassName = kWindowClass;
        ::RegisterClassExW(&cls);
        WNDCLASSEXW calls{};
        calls.cbSize = sizeof(calls);
        calls.lpfnWndProc = &WebView2Shell::calls_proc;
        calls.hInstance = instance;
        calls.lpszClassName = kCallsClass;
        ::RegisterClassExW(&calls);
        // A message-only window: it is not shown and gets no broadcasts, but it can receive the
        // posted kRunCalls.
        calls_window_ =
            ::CreateWindowExW(0, kCallsClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    }

    ~WebView2Shell() override {
        // The queue closes first, before the windows its calls would work on are torn down.
        calls_.close();
        for (auto& [label, w] : windows_) {
            // Each controller is closed while its parent window still exists, and the window goes
            // before its icons, which it may still be using.
            if (w->controller) w->controller->Close();
            w->view.reset();
            w->controller.reset();
            if (w->hwnd) ::DestroyWindow(w->hwnd);
            for (HICON icon : w->icons)
                if (icon) ::DestroyIcon(icon);
        }
        // The environment is let go after the views that were made from it.
        environment_.reset();
        if (calls_window_) ::DestroyWindow(calls_window_);
        // Cleared last, because DestroyWindow above still sends messages through window_proc,
        // which reads this pointer.
        g_shell = nullptr;
    }

    void run() override {
        calls_.set_loop_thread(std::this_thread::get_id());
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 on an error; the comparison ends the loop for
        // both.
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // After the loop has ended nothing dispatches kRunCalls any more, so the queue is closed
        // to calls from other threads.
        calls_.close();
    }

    void quit() override {
        // PostQuitMessage acts on the queue of the thread that calls it. From another thread it
        // would leave the window loop running, hence the detour through the queue.
        if (calls_.on_loop_thread())
            ::PostQuitMessage(0);
        else
            calls_.post([] { ::PostQuitMessage(0); });
    }

    // The result is dropped, so an unknown label is ignored without an error. A window that gets
    // no guard hides when asked to close.
    void on_close_requested(const std::string& label, std::function<bool()> may_close) override {
        (void)calls_.call([&]() -> Result<> {
            MB_TRY(find(label))->may_close = std::move(may_close);
            return {};
        });
    }

    // Both handlers are stored directly, without the queue or a lock, while the views' callbacks
    // read them on the loop's thread. Set them before the first window is created.
    void set_message_handler(MessageHandler handler) override { messages_ = std::move(handler); }
    void set_request_handler(RequestHandler handler) override { requests_ = std::move(handler); }

    Result<> create(const WindowDefinition& d) override {
        return calls_.call([&]() -> Result<> { return create_on_loop(d); });
    }

    // Answers from labels_ under its own lock and not from windows_, so a thread can ask without
    // waiting for the loop. A label shows up only after its view has been attached.
    bool exists(const std::string& label) override {
        std::lock_guard lock(labels_mutex_);
        return labels_.contains(label);
    }

    Result<std::uint64_t> native_handle(const std::string& label) override {
        return calls_.call([&]() -> Result<std::uint64_t> {
            return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(MB_TRY(find(label))->hwnd));
        });
    }

    // The icon as the system draws it at its two icon sizes (PNG images are icon resources since
    // Windows Vista).
    Result<> set_icon_png(const std::string& label, const std::string& png) override {
        return calls_.call([&]() -> Result<> {
            Win& w = *MB_TRY(find(label));
            const int sizes[2][2] = {{::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON)},
                                     {::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON)}};
            // The first pass sets the big icon, the second the small one, each decoded from the
            // same PNG at its own size.
            for (int i = 0; i < 2; ++i) {
                HICON icon = ::CreateIconFromResourceEx(
                    reinterpret_cast<PBYTE>(const_cast<char*>(png.data())), static_cast<DWORD>(png.size()),
                    TRUE, 0x00030000, sizes[i][0], sizes[i][1], LR_DEFAULTCOLOR);
                if (!icon) return fail(win32::last_error().context("loading the icon"));
                ::SendMessageW(w.hwnd, WM_SETICON, i == 0 ? ICON_BIG : ICON_SMALL,
                               reinterpret_cast<LPARAM>(icon));
                // The old icon is destroyed only after WM_SETICON has put the new one in place, so
                // the window does not refer to a dead handle.
                if (w.icons[i]) ::DestroyIcon(w.icons[i]);
                w.icons[i] = icon;
            }
            return {};
        });
    }

    Result<double> scale_factor(const std::string& label) override {
        return calls_.call([&]() -> Result<double> {
            // 144 DPI gives 144 / 96 = 1.5.
            return window_dpi(MB_TRY(find(label))->hwnd) / double(USER_DEFAULT_SCREEN_DPI);
        });
    }

    Result<WindowRect> outer_rect(const std::string& label) override {
        return calls_.call([&]() -> Result<WindowRect> { return rect_of(*MB_TRY(find(label))); });
    }

    Result<> move(const std::string& label, std::int32_t x, std::int32_t y) override {
        // The two zeros are placeholders that SWP_NOSIZE makes the system ignore; resize does the
        // same for the position with SWP_NOMOVE.
        return place(label, x, y, 0, 0, SWP_NOSIZE);
    }

    Result<> resize(const std::string& label, std::int32_t width, std::int32_t height) override {
        if (width <= 0 || height <= 0) return fail("invalid window size {}x{}", width, height);
        return place(label, 0, 0, width, height, SWP_NOMOVE);
    }

    Result<> set_outer_rect(const std::string& label, const WindowRect& r) override {
        if (r.width() <= 0 || r.height() <= 0)
            return fail("invalid window size {}x{}", r.width(), r.height());
        return place(label, r.left, r.top, r.width(), r.height(), 0);
    }

    Result<> resize_logical(const std::string& label, double width, double height) override {
        // Logical pixels become physical ones with the scale of the monitor the window is on now:
        // 800 x 600 at 1.25 becomes 1000 x 750. Scale and size are two separate trips to the loop.
        const double s = MB_TRY(scale_factor(label));
        return resize(label, static_cast<std::int32_t>(std::lround(width * s)),
                      static_cast<std::int32_t>(std::lround(height * s)));
    }

    Result<> show(const std::string& label) override {
        return calls_.call([&]() -> Result<> {
            Win& w = *MB_TRY(find(label));
            // Reads back the style bit that set_accepts_focus changes, so a window that refuses
            // focus can appear without taking it from the program in front.
            const bool activate = (::GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE) == 0;
            ::ShowWindow(w.hwnd, activate ? SW_SHOW : SW_SHOWNOACTIVATE);
            return {};
        });
    }

    Result<> hide(const std::string& label) override {
        return calls_.call([&]() -> Result<> {
            ::ShowWindow(MB_TRY(find(label))->hwnd, SW_HIDE);
            return {};
        });
    }

    Result<> focus(const std::string& label) override {
        return calls_.call([&]() -> Result<> {
            Win& w = *MB_TRY(find(label));
            // Another program in the foreground may keep it; the window is then flashed instead.
            ::SetForegroundWindow(w.hwnd);
            ::SetFocus(w.hwnd);
            // The view has a keyboard focus of its own; focusing the window around it would not by
            // itself bring keys to the page.
            if (w.controller) w.controller->MoveFocus(wv2::MoveFocusReason::Programmatic);
            return {};
        });
    }

    Result<> set_accepts_focus(const std::string& label, bool accepts) override {
        return calls_.call([&]() -> Result<> {
            // The bit has the opposite sense of the argument: accepting focus clears
            // WS_EX_NOACTIVATE.
            set_ex_style_bits(MB_TRY(find(label))->hwnd, WS_EX_NOACTIVATE, !accepts);
            return {};
        });
    }

    Result<bool> is_visible(const std::string& label) override {
        return calls_.call(
            [&]() -> Result<bool> { return ::IsWindowVisible(MB_TRY(find(label))->hwnd) != FALSE; });
    }

    Result<> set_always_on_top(const std::string& label, bool on_top) override {
        return calls_.call([&]() -> Result<> {
            // The zero position and size are ignored because of the flags; only the place in the
            // stacking order changes.
            if (!::SetWindowPos(MB_TRY(find(label))->hwnd, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                                SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
                return fail(win32::last_error());
            return {};
        });
    }

    // A subclass of the window's procedure keeps the frame off; it may only be installed from
    // the window's own thread.
    Result<> strip_native_frame(const std::string& label) override {
        return calls_.call([&]() -> Result<> { return install_frameless_chrome(MB_TRY(find(label))->hwnd); });
    }

    Result<> set_ignore_cursor(const std::string& label, bool ignore) override {
        return calls_.call([&]() -> Result<> {
            set_pointer_passthrough(MB_TRY(find(label))->hwnd, ignore);
            return {};
        });
    }

    Result<> set_shape(const std::string& label, const std::vector<WindowRect>& parts) override {
        return calls_.call([&]() -> Result<> {
            Win& w = *MB_TRY(find(label));
            const WindowRect r = MB_TRY(rect_of(w));
            // No value here means the window needs no shape, and passing a null region below gives
            // it back its full rectangle. A list that is present but empty would instead leave an
            // empty region.
            const auto kept = shape_rectangles(parts, r.width(), r.height());
            if (!kept) {
                if (!::SetWindowRgn(w.hwnd, nullptr, TRUE)) return fail(win32::last_error());
                return {};
            }
            // Starts empty and grows by union, so overlapping parts do no harm. The coordinates
            // count from the window's top left corner, not from the screen's.
            HRGN region = ::CreateRectRgn(0, 0, 0, 0);
            for (const WindowRect& p : *kept) {
                HRGN part = ::CreateRectRgn(p.left, p.top, p.right, p.bottom);
                ::CombineRgn(region, region, part, RGN_OR);
                ::DeleteObject(part);
            }
            // The system owns the region from here on, unless it refuses it.
            if (!::SetWindowRgn(w.hwnd, region, TRUE)) {
                // The error is read before DeleteObject, which could replace the thread's last
                // error.
                const Error e = win32::last_error();
                ::DeleteObject(region);
                return fail(e);
            }
            return {};
        });
    }

    void on_geometry_changed(const std::string& label, std::function<void()> fn) override {
        (void)calls_.call([&]() -> Result<> {
            MB_TRY(find(label))->geometry_changed = std::move(fn);
            return {};
        });
    }

    void run_script(const std::string& label, const std::string& script) override {
        // Posted without waiting, so label and script are captured by value. The window is looked
        // up when the call runs; if it has no view then, the script is dropped.
        calls_.post([this, label, script] {
            auto it = windows_.find(label);
            if (it != windows_.end() && it->second->view)
                it->second->view->ExecuteScript(win32::wide(script).c_str(), nullptr);
        });
    }

    Result<Json> page_operation(const std::string& label, const std::string& op, const Json& args) override {
        return calls_.call(
            [&]() -> Result<Json> { return page_operation_on_loop(*MB_TRY(find(label)), op, args); });
    }

  private:
    // To be called on the loop's thread, since it reads windows_ without a lock. The pointer is
    // good for the current call and should not be kept across threads.
    Result<Win*> find(const std::string& label) {
        auto it = windows_.find(label);
        if (it == windows_.end()) return fail("no window labelled {}", label);
        return it->second.get();
    }

    static Result<WindowRect> rect_of(const Win& w) {
        RECT r;
        if (!::GetWindowRect(w.hwnd, &r))
            return fail(win32::last_error().context("the window cannot be measured"));
        return WindowRect{r.left, r.top, r.right, r.bottom};
    }

    // Shared by move, resize and set_outer_rect, in physical pixels. Stacking order and activation
    // are left alone, so placing a window neither raises nor focuses it.
    Result<> place(const std::string& label, int x, int y, int width, int height, UINT flags) {
        return calls_.call([&]() -> Result<> {
            if (!::SetWindowPos(MB_TRY(find(label))->hwnd, nullptr, x, y, width, height,
                                flags | SWP_NOZORDER | SWP_NOACTIVATE))
                return fail(win32::last_error());
            return {};
        });
    }

    double primary_scale() {
        auto found = displays_.monitors();
        if (!found) return 1.0;
        // On Windows the primary monitor has its top left corner at the origin of the desktop, so
        // the point (0, 0) picks it.
        const Monitor* m = monitor_from_point(*found, 0, 0, MonitorDefault::Nearest);
        return m && m->scale > 0 ? m->scale : 1.0;
    }

    // The runtime's environment, started on first use; its failure is kept and given again.
    Result<wv2::ICoreWebView2Environment*> environment() {
        if (environment_) return environment_.get();
        if (environment_error_) return fail(*environment_error_);
        auto started = start_environment();
        if (!started) {
            // Once a start has failed, later windows fail at once with the same error and do not
            // wait up to a minute each. The shell does not try again in its lifetime.
            environment_error_ = started.error();
            return fail(started.error());
        }
        return environment_.get();
    }

    Result<> start_environment() {
        const auto runtime = MB_TRY(find_webview2_runtime());
        const auto create = MB_TRY(load_webview2_runtime(runtime));
        // Start-up points this at temp\webview of the application folder.
        const wchar_t* data_folder = ::_wgetenv(L"WEBVIEW2_USER_DATA_FOLDER");
        return await_creation<EnvironmentDone>(
            environment_,
            [&](EnvironmentDone* handler) {
                return create(true, runtime.fixed ? 1 : 0, data_folder, nullptr, handler);
            },
            "starting the WebView2 runtime");
    }

    // The steps are ordered so that a failure leaves no trace: the runtime is checked before a
    // window exists, the view is attached before the label is published, and the window is shown
    // last.
    Result<> create_on_loop(const WindowDefinition& d) {
        if (windows_.contains(d.label)) return fail("a window labelled {} already exists", d.label);
        wv2::ICoreWebView2Environment* env = MB_TRY(environment());

        auto owned = std::make_unique<Win>();
        Win& w = *owned;
        w.definition = d;
        // The window's monitor is unknown until it exists, so its size is first worked out with
        // the primary monitor's scale and corrected below.
        const double s = primary_scale();
        // The last argument travels to WM_NCCREATE, where window_proc stores it. Messages already
        // arrive during this call, while w.hwnd is still null; geometry_settled then fails to
        // measure the window and returns.
        w.hwnd = ::CreateWindowExW(
            window_ex_style(d), kWindowClass, win32::wide(d.title).c_str(), window_style(d), CW_USEDEFAULT,
            CW_USEDEFAULT, std::max(1L, std::lround(d.width * s)), std::max(1L, std::lround(d.height * s)),
            nullptr, nullptr, ::GetModuleHandleW(nullptr), &w);
        if (!w.hwnd) return fail(win32::last_error().context("creating the window"));
        // The window may have opened on a monitor of another scale than the primary one.
        const double here = window_dpi(w.hwnd) / double(USER_DEFAULT_SCREEN_DPI);
        // With a logical width of 800, a primary scale of 1 and a monitor at 1.5, the window was
        // made 800 pixels wide and becomes 1200 here. The tolerance skips a pointless resize when
        // the scales agree.
        if (std::abs(here - s) > 1e-6)
            ::SetWindowPos(w.hwnd, nullptr, 0, 0, std::max(1L, std::lround(d.width * here)),
                           std::max(1L, std::lround(d.height * here)),
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Entered before attach_view, which dispatches messages while it waits; another create
        // with the same label arriving then meets the duplicate check above.
        windows_.emplace(d.label, std::move(owned));

        auto attached = attach_view(w, env);
        // The window is destroyed first because its user data points at the record that erase
        // frees. `w` must not be used after that.
        if (!attached) {
            ::DestroyWindow(w.hwnd);
            windows_.erase(d.label);
            return attached;
        }
        {
            std::lock_guard lock(labels_mutex_);
            labels_.insert(d.label);
        }
        // Takes the present geometry as the starting point, so the placement done during creation
        // is not announced to the page as a move or resize later.
        w.last_rect = rect_of(w).value_or(WindowRect{});
        w.last_dpi = window_dpi(w.hwnd);
        if (d.visible) ::ShowWindow(w.hwnd, d.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
        return {};
    }

    // Handlers, filters and the bridge script are registered before Navigate at the end. A page
    // that began loading earlier could have requests left unanswered and would find no bridge.
    Result<> attach_view(Win& w, wv2::ICoreWebView2Environment* env) {
        MB_TRY_VOID(await_creation<ControllerDone>(
            w.controller,
            [&](ControllerDone* handler) { return env->CreateCoreWebView2Controller(w.hwnd, handler); },
            "creating the web view"));
        if (HRESULT hr = w.controller->get_CoreWebView2(w.view.put()); FAILED(hr) || !w.view)
            return fail(hresult_error(hr, "creating the web view"));

        const WindowDefinition& d = w.definition;
        win32::Com<wv2::ICoreWebView2Settings> settings;
        // The settings are refinements: if they cannot be had, the window is still usable and
        // creation goes on.
        if (SUCCEEDED(w.view->get_Settings(settings.put())) && settings) {
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_IsZoomControlEnabled(FALSE);
            settings->put_AreHostObjectsAllowed(FALSE);
        }
        win32::Com<wv2::ICoreWebView2Controller2> controller2;
        // Older runtimes lack this interface, so it is asked for and not assumed. Without it an
        // opaque window keeps the view's own background.
        if (SUCCEEDED(w.controller->QueryInterface(wv2::IID_ICoreWebView2Controller2,
                                                   reinterpret_cast<void**>(controller2.put()))) &&
            controller2) {
            wv2::Color colour{0, 0, 0, 0};
            if (!d.transparent) {
                const std::uint32_t rgb = d.background.value_or(0xffffff);
                // The colour is packed as 0xRRGGBB and the casts keep the low byte of each shift:
                // 0x336699 gives 0x33, 0x66 and 0x99. Alpha is 255 here, and 0 in the transparent
                // case.
                colour = {255, static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8),
                          static_cast<BYTE>(rgb)};
            }
            controller2->put_DefaultBackgroundColor(colour);
        } else if (d.transparent) {
            log::app()->warn("this WebView2 runtime cannot draw the {} window transparent", d.label);
        }
        // The window got its size before the controller existed, when fit_view had nothing to
        // adjust, so the view is fitted once by hand.
        fit_view(w);

        // The message handler gets its own copy of the label and no pointer to the Win, so it does
        // not depend on the record's address.
        const std::string label = d.label;
        // One token serves all the registrations because the handlers are not removed one by one;
        // it is overwritten each time and not read.
        wv2::EventToken token;
        auto* messages = new MessageReceived(
            [this, label](wv2::ICoreWebView2*,
                          wv2::ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                LPWSTR source = nullptr, json = nullptr;
                args->get_Source(&source);
                // Only the program's own pages speak to it.
                if (!take_text(source).starts_with(kPageOrigin + "/")) return S_OK;
                if (SUCCEEDED(args->get_WebMessageAsJson(&json)) && messages_)
                    messages_(label, take_text(json));
                return S_OK;
            });
        w.view->add_WebMessageReceived(messages, &token);
        messages->Release();

        auto* resources = new ResourceRequested(
            [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
                return answer_request(args);
            });
        w.view->add_WebResourceRequested(resources, &token);
        resources->Release();
        // The runtime raises WebResourceRequested just for addresses that match a filter, so an
        // origin missing here would not reach answer_request.
        for (const std::string& origin : {kPageOrigin, kFileOrigin})
            w.view->AddWebResourceRequestedFilter(win32::wide(origin + "/*").c_str(),
                                                  wv2::ResourceContext::All);

        // Pages stay on the program's own origin: a link can never bring a foreign page into a
        // view that holds the bridge, nor open a window of its own.
        auto* navigation = new NavigationStarting(
            [](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                const std::string to = take_text(uri);
                // The files' origin is refused as well: pages may load its contents as resources,
                // but not navigate to them. Since the handler is also registered for frames, the
                // same holds inside an iframe.
                if (!to.starts_with(kPageOrigin + "/")) {
                    log::app()->warn("a page tried to open {}; refused", to);
                    args->put_Cancel(TRUE);
                }
                return S_OK;
            });
        w.view->add_NavigationStarting(navigation, &token);
        w.view->add_FrameNavigationStarting(navigation, &token);
        navigation->Release();
        auto* new_window = new NewWindowRequested(
            [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                log::app()->warn("a page tried to open {} in a new window; refused", take_text(uri));
                args->put_Handled(TRUE);  // handled without a window: none opens
                return S_OK;
            });
        w.view->add_NewWindowRequested(new_window, &token);
        new_window->Release();

        w.view->AddScriptToExecuteOnDocumentCreated(kBridgeScript, nullptr);
        // Navigate reports whether loading could begin. A page that is then not found shows up as
        // a 404 in answer_request, not as an error here.
        if (HRESULT hr = w.view->Navigate(win32::wide(kPageOrigin + "/" + d.page).c_str()); FAILED(hr))
            return fail(hresult_error(hr, "opening the page"));
        return {};
    }

    // S_OK is returned on every path; what decides the outcome is whether a response was put into
    // the arguments.
    HRESULT answer_request(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
        win32::Com<wv2::ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
        LPWSTR uri_text = nullptr;
        request->get_Uri(&uri_text);
        const std::string uri = take_text(uri_text);
        const bool files = uri.starts_with(kFileOrigin + "/");
        if (!files && !uri.starts_with(kPageOrigin + "/")) return S_OK;  // not ours: left to the view
        // A view into `uri`, which must therefore stay unchanged until the path has been decoded.
        std::string_view path(uri);
        path.remove_prefix((files ? kFileOrigin : kPageOrigin).size());
        // The query is cut off before decoding, so an encoded "%3F" remains part of the file's
        // name. For the page origin, "/ui/a%20b.js?v=2" is handed on as "/ui/a b.js", with its
        // leading slash.
        path = path.substr(0, path.find_first_of("?#"));
        // Without a handler the request takes the same path as a missing file and is answered with
        // 404.
        Result<ServedFile> served =
            requests_ ? requests_(files, percent_decoded(path)) : fail("asset not found");

        win32::Com<wv2::ICoreWebView2WebResourceResponse> response;
        if (served) {
            // The stream holds its own copy of the bytes, so the response can be read after
            // `served` has gone out of scope.
            IStream* body = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(served->body.data()),
                                                static_cast<UINT>(served->body.size()));
            // Header lines are separated by CR LF. The no-store rule makes the view ask again each
            // time, so a changed file is seen on the next load.
            const std::wstring headers =
                L"Content-Type: " + win32::wide(served->content_type) + L"\r\nCache-Control: no-store";
            environment_->CreateWebResourceResponse(body, 200, L"OK", headers.c_str(), response.put());
            if (body) body->Release();
        } else {
            log::app()->debug("page request {}: {}", uri, served.error().to_string());
            environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"Content-Type: text/plain",
                                                    response.put());
        }
        if (response) args->put_Response(response.get());
        return S_OK;
    }

    static void fit_view(Win& w) {
        RECT client;
        if (w.controller && ::GetClientRect(w.hwnd, &client)) w.controller->put_Bounds(client);
    }

    // Runs after every WM_WINDOWPOSCHANGED, which also comes for changes of stacking order or
    // visibility; those find no difference and end at the early return.
    void geometry_settled(Win& w) {
        auto rect = rect_of(w);
        if (!rect) return;
        const UINT dpi = window_dpi(w.hwnd);
        const bool moved = rect->left != w.last_rect.left || rect->top != w.last_rect.top;
        const bool resized = rect->width() != w.last_rect.width() || rect->height() != w.last_rect.height();
        const bool rescaled = dpi != w.last_dpi && w.last_dpi != 0;
        // Stored before anyone is told: a callback that places the window again re-enters this
        // function, and the inner call must compare with the new geometry.
        w.last_rect = *rect;
        w.last_dpi = dpi;
        if (!moved && !resized && !rescaled) return;
        // The program's own callback runs before the page's events. A window dragged by its right
        // edge from width 800 to 1000 gives just "resized", since left and top stayed the same.
        if (w.geometry_changed) w.geometry_changed();
        const std::string& label = w.definition.label;
        if (moved) window_event(label, "moved", Json{{"x", rect->left}, {"y", rect->top}});
        if (resized)
            window_event(label, "resized", Json{{"width", rect->width()}, {"height", rect->height()}});
        if (rescaled) window_event(label, "scale-changed", Json(dpi / double(USER_DEFAULT_SCREEN_DPI)));
    }

    void window_event(const std::string& label, const char* kind, const Json& payload) {
        run_script(label, window_event_script(kind, payload));
    }

    // Asked to close: windows without a guard hide (they are found again by label); a guard that
    // allows it ends the program.
    void close_requested(Win& w) {
        if (!w.may_close) {
            ::ShowWindow(w.hwnd, SW_HIDE);
            return;
        }
        if (w.may_close()) {
            // quit() only posts WM_QUIT, so this function still finishes and the window disappears
            // at once while the loop winds down.
            quit();
            ::ShowWindow(w.hwnd, SW_HIDE);
        }
    }

    static LRESULT CALLBACK calls_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == kRunCalls && g_shell) {
            // Runs what other threads have queued. Any loop on this thread that dispatches
            // messages gets here, including pump_until and the system's own loops for dialogs and
            // dragging.
            g_shell->calls_.run_pending();
            return 0;
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // The first message that carries the pointer given to CreateWindowExW; storing it here
        // makes the record available to the messages that follow.
        if (msg == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* w = reinterpret_cast<Win*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        // Some messages, such as the first WM_GETMINMAXINFO, come before WM_NCCREATE and find no
        // record; they get the default treatment.
        if (!w || !g_shell) return ::DefWindowProcW(hwnd, msg, wp, lp);
        switch (msg) {
            case WM_SIZE:
                fit_view(*w);
                break;
            case WM_MOVE:
                // The view keeps screen positions for its popups and has to be told when its
                // parent moves, even though its bounds inside the window stay the same.
                if (w->controller) w->controller->NotifyParentWindowPositionChanged();
                break;
            case WM_WINDOWPOSCHANGED: {
                // The default handling comes first so that the view already has its new size when
                // geometry_settled tells the page. Without it WM_SIZE and WM_MOVE would not be
                // sent at all.
                const LRESULT r = ::DefWindowProcW(hwnd, msg, wp, lp);  // sends WM_SIZE and WM_MOVE
                g_shell->geometry_settled(*w);
                return r;
            }
            case WM_DPICHANGED: {
                // The system's suggestion keeps the window's logical size on the new monitor.
                const RECT* to = reinterpret_cast<const RECT*>(lp);
                ::SetWindowPos(hwnd, nullptr, to->left, to->top, to->right - to->left, to->bottom - to->top,
                               SWP_NOZORDER | SWP_NOACTIVATE);
                return 0;
            }
            case WM_GETMINMAXINFO:
                if (w->definition.min_size) {
                    // The minimum is given in logical pixels and applied at the window's present
                    // scale: 400 x 300 at 1.5 limits it to 600 x 450 physical pixels.
                    const double s = window_dpi(hwnd) / double(USER_DEFAULT_SCREEN_DPI);
                    auto* info = reinterpret_cast<MINMAXINFO*>(lp);
                    info->ptMinTrackSize.x = std::lround(w->definition.min_size->first * s);
                    info->ptMinTrackSize.y = std::lround(w->definition.min_size->second * s);
                    return 0;
                }
                break;
            case WM_SETFOCUS:
                // Keys go to the page, not to the window around it.
                if (w->controller) w->controller->MoveFocus(wv2::MoveFocusReason::Programmatic);
                break;
            case WM_ACTIVATE:
                // The low word holds the kind of activation, and both activation by click and by
                // other means count as focused. The high word is the minimized state and must be
                // left out.
                g_shell->window_event(w->definition.label, "focus-changed", Json(LOWORD(wp) != WA_INACTIVE));
                break;
            case WM_CLOSE:
                // Handled completely here: the default procedure would destroy the window, while
                // its record and view are meant to live on for the next show.
                g_shell->close_requested(*w);
                return 0;
            default:
                break;
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }

    // Answers the window operations a page asks for, by name. Those without a result return JSON
    // null, and an unknown name is an error.
    Result<Json> page_operation_on_loop(Win& w, const std::string& op, const Json& args) {
        HWND hwnd = w.hwnd;
        // Posted, not called, so the page's request is answered before a guard or the hiding of
        // the window takes effect. It takes the same route as the title bar's close button.
        if (op == "close") {
            ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
            return Json(nullptr);
        }
        if (op == "minimize") {
            ::ShowWindow(hwnd, SW_MINIMIZE);
            return Json(nullptr);
        }
        if (op == "toggle_maximize") {
            ::ShowWindow(hwnd, ::IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
            return Json(nullptr);
        }
        if (op == "start_dragging" || op == "start_resize_dragging") {
            // Pretending the button went down on the caption makes the system move the window; an
            // edge code in its place makes it resize in that direction.
            WPARAM hit = HTCAPTION;
            if (op == "start_resize_dragging") {
                static const std::map<std::string, WPARAM> kEdges{{"North", HTTOP},
                                                                  {"South", HTBOTTOM},
                                                                  {"East", HTRIGHT},
                                                                  {"West", HTLEFT},
                                                                  {"NorthEast", HTTOPRIGHT},
                                                                  {"NorthWest", HTTOPLEFT},
                                                                  {"SouthEast", HTBOTTOMRIGHT},
                                                                  {"SouthWest", HTBOTTOMLEFT}};
                // A missing direction becomes empty text, which is not in the table and is refused
                // like an unknown one.
                auto edge = kEdges.find(args.value("direction", std::string()));
                if (edge == kEdges.end()) return fail("unknown resize direction");
                hit = edge->second;
            }
            // The message expects screen coordinates, packed as two 16-bit halves. It is posted so
            // that this operation returns before the system's modal move loop starts.
            POINT at{};
            ::GetCursorPos(&at);
            // The system's move or size loop takes over the pointer the page holds.
            ::ReleaseCapture();
            ::PostMessageW(hwnd, WM_NCLBUTTONDOWN, hit, MAKELPARAM(at.x, at.y));
            return Json(nullptr);
        }
        if (op == "scale_factor") return Json(window_dpi(hwnd) / double(USER_DEFAULT_SCREEN_DPI));
        if (op == "outer_position" || op == "outer_size") {
            const WindowRect r = MB_TRY(rect_of(w));
            if (op == "outer_position") return Json{{"x", r.left}, {"y", r.top}};
            return Json{{"width", r.width()}, {"height", r.height()}};
        }
        if (op == "inner_position" || op == "inner_size") {
            // A client rectangle starts at (0, 0), so its right and bottom are the width and
            // height. ClientToScreen turns that corner into the inner position on the desktop.
            RECT client{};
            POINT origin{0, 0};
            if (!::GetClientRect(hwnd, &client) || !::ClientToScreen(hwnd, &origin))
                return fail(win32::last_error().context("the window cannot be measured"));
            if (op == "inner_position") return Json{{"x", origin.x}, {"y", origin.y}};
            return Json{{"width", client.right}, {"height", client.bottom}};
        }
        if (op == "current_monitor" || op == "monitor_from_point") {
            // Filled in for current_monitor alone; for monitor_from_point the rectangle stays
            // zero.
            WindowRect r{};
            if (op == "current_monitor") r = MB_TRY(rect_of(w));
            return monitor_answer(displays_, r, op, args);
        }
        if (op == "is_maximized") return Json(::IsZoomed(hwnd) != FALSE);
        if (op == "is_visible") return Json(::IsWindowVisible(hwnd) != FALSE);
        if (op == "is_focused") return Json(::GetForegroundWindow() == hwnd);
        if (op == "title") return Json(w.definition.title);
        if (op == "dialog_open" || op == "dialog_save") return file_dialog(hwnd, op == "dialog_save", args);
        // Not a page's: the capture frame asks it of its own window when it is shown.
        if (op == "exclude_from_capture") {
            using Fn = BOOL(WINAPI*)(HWND, DWORD);
            static const Fn set = reinterpret_cast<Fn>(reinterpret_cast<void*>(
                ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetWindowDisplayAffinity")));
            constexpr DWORD kExcludeFromCapture = 0x00000011;  // WDA_EXCLUDEFROMCAPTURE, Windows 10 2004
            if (!set) return fail("this system cannot keep a window out of screen captures");
            if (!set(hwnd, kExcludeFromCapture)) return fail(win32::last_error());
            return Json(nullptr);
        }
        if (op == "dialog_message") {
            // The message box below is modal and runs its own loop, so the page gets its answer
            // once the user has closed it.
            const UINT icon =
                args.value("kind", std::string()) == "warning" ? MB_ICONWARNING : MB_ICONINFORMATION;
            ::MessageBoxW(hwnd, win32::wide(args.value("text", std::string())).c_str(),
                          win32::wide(args.value("title", std::string("Marbloft"))).c_str(), MB_OK | icon);
            return Json(nullptr);
        }
        return fail("unknown window operation: {}", op);
    }

    static Result<Json> file_dialog(HWND owner, bool save, const Json& args) {
        const std::wstring title = win32::wide(args.value("title", std::string(save ? "Save" : "Open")));
        const std::wstring initial = win32::wide(args.value("defaultPath", std::string()));
        // Choosing a folder needs the shell's folder browser, because the file dialogs below
        // return files. A save request ignores the directory flag.
        if (!save && args.value("directory", false)) {
            BROWSEINFOW info{};
            info.hwndOwner = owner;
            info.lpszTitle = title.c_str();
            info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
            PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
            // Cancelling is no error: the page gets null, here and for the file dialogs.
            if (!chosen) return Json(nullptr);
            wchar_t path[MAX_PATH] = {};
            const bool ok = ::SHGetPathFromIDListW(chosen, path);
            ::CoTaskMemFree(chosen);
            return ok ? Json(win32::utf8(path)) : Json(nullptr);
        }
        // Large enough for Windows' longest paths. The zeros matter: an empty first character
        // tells the dialog that there is no suggested name.
        std::wstring buffer(32768, L'\0');
        std::wstring folder;
        if (save) {
            // For saving, the default path is the suggested file name; for opening, it is the
            // folder to start in. Copying at most size - 1 characters leaves room for the
            // terminating zero.
            std::copy(initial.begin(), initial.begin() + std::min(initial.size(), buffer.size() - 1),
                      buffer.begin());
        } else {
            folder = initial;
        }
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof(ofn);
        ofn.hwndOwner = owner;
        ofn.lpstrFile = buffer.data();
        ofn.nMaxFile = static_cast<DWORD>(buffer.size());
        ofn.lpstrTitle = title.c_str();
        ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR |
                    (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
        const BOOL ok = save ? ::GetSaveFileNameW(&ofn) : ::GetOpenFileNameW(&ofn);
        // A dialog that failed is reported like one that was cancelled, as null.
        if (!ok) return Json(nullptr);
        // Going through c_str stops at the first zero, so the unused rest of the buffer does not
        // end up in the answer.
        return Json(win32::utf8(buffer.c_str()));
    }

    // Borrowed, not owned: the displays must outlive the shell, which asks them for the primary
    // scale and the monitor operations.
    Displays& displays_;
    LoopCalls calls_;
    HWND calls_window_ = nullptr;
    MessageHandler messages_;
    RequestHandler requests_;
    // Shared by every window. It is set before the first view exists, so answer_request can use it
    // without a test.
    win32::Com<wv2::ICoreWebView2Environment> environment_;
    std::optional<Error> environment_error_;
    std::map<std::string, std::unique_ptr<Win>> windows_;  // touched only on the loop's thread
    std::mutex labels_mutex_;
    // Written on the loop's thread and read by exists() from other threads, in both cases under
    // labels_mutex_. Hiding a window does not remove its label.
    std::set<std::string> labels_;
};

}  // namespace

std::unique_ptr<WindowShell> make_webview2_window_shell(Displays& displays) {
    return std::make_unique<WebView2Shell>(displays);
}

}  // namespace marbloft
