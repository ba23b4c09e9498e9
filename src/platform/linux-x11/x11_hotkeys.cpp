// Global shortcuts on X11: each shortcut is grabbed on the root window (with the NumLock and
// CapsLock variants, so those locks do not change what a press means); a thread reads the key
// events of our own connection and hands presses and releases to the handler.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <map>
#include <mutex>
#include <thread>

#include "platform/linux-x11/x11.hpp"
#include "platform/linux-x11/x11_services.hpp"

namespace marbloft {

namespace {

// The modifiers that tell shortcuts apart. The reader reduces each event's state to these, which
// drops the lock bits that register_shortcut grabs as variants.
constexpr unsigned kModifierMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

// Turns a key name into a keysym, or nothing when the name is unknown. The one-character case
// comes first, so "F" is the letter while "F5" reaches the function key branch.
std::optional<KeySym> keysym_for(const std::string& key) {
    if (key.size() == 1) {
        unsigned char c = static_cast<unsigned char>(key[0]);
        // Letters map to the unshifted keysym, so "A" and "a" mean the same key. Shift counts only
        // through the shortcut's modifiers.
        if (c >= 'A' && c <= 'Z') return static_cast<KeySym>(c - 'A' + 'a');
        return static_cast<KeySym>(c);  // printable ASCII keysyms equal their code
    }
    static const std::map<std::string, KeySym> kNamed{
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Tab", XK_Tab},
        {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Page_Up},
        {"PageDown", XK_Page_Down},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"PrintScreen", XK_Print},
        {"Pause", XK_Pause},
        {"ScrollLock", XK_Scroll_Lock},
        {"NumLock", XK_Num_Lock},
        {"CapsLock", XK_Caps_Lock},
        {"ContextMenu", XK_Menu},
        {"MediaPlayPause", XF86XK_AudioPlay},
        {"MediaStop", XF86XK_AudioStop},
        {"MediaTrackNext", XF86XK_AudioNext},
        {"MediaTrackPrevious", XF86XK_AudioPrev},
        {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
        {"AudioVolumeDown", XF86XK_AudioLowerVolume},
        {"AudioVolumeMute", XF86XK_AudioMute},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadSubtract", XK_KP_Subtract},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadEnter", XK_KP_Enter},
    };
    if (auto it = kNamed.find(key); it != kNamed.end()) return it->second;
    if (key.size() >= 2 && key[0] == 'F') {
        // "F5" gives XK_F1 + 4. atoi yields 0 when no digits follow, and the range check rejects
        // that along with numbers above 24.
        int n = std::atoi(key.c_str() + 1);
        if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
    }
    // The length of 7 allows exactly one digit, so "Numpad7" becomes XK_KP_0 + 7.
    if (key.starts_with("Numpad") && key.size() == 7 && key[6] >= '0' && key[6] <= '9')
        return XK_KP_0 + (key[6] - '0');
    return std::nullopt;
}

unsigned modifier_mask(std::uint8_t m) {
    unsigned mask = 0;
    if (m & kCtrl) mask |= ControlMask;
    if (m & kAlt) mask |= Mod1Mask;
    if (m & kShift) mask |= ShiftMask;
    if (m & kMeta) mask |= Mod4Mask;
    return mask;
}

// What was grabbed for a shortcut, kept so that ungrab releases the same keycode even if the
// keyboard layout changes later. The mask leaves out the lock variants.
struct Grab {
    KeyCode code = 0;
    unsigned mask = 0;
};

// Callers register and release grabs while a reader thread receives the key events, all on one
// connection. mutex_ covers the connection, grabs_ and handler_; the thread gives it up while it
// sleeps and while it calls the handler.
class X11Hotkeys final : public GlobalHotkeys {
  public:
    explicit X11Hotkeys(x11::DisplayPtr display) : display_(std::move(display)) {
        Display* d = display_.get();
        Bool supported = False;
        XkbSetDetectableAutoRepeat(d, True, &supported);  // a held key repeats presses only
        // Must be known before the first grab, since lock_variants builds on it, and before the
        // thread starts.
        num_lock_ = find_num_lock(d);
        XSelectInput(d, DefaultRootWindow(d), KeyPressMask | KeyReleaseMask);
        // The pipe lets the destructor interrupt the reader's poll. If it cannot be made, both
        // ends stay -1 and the reader notices the stop at its next timeout.
        if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        // Started last, because run uses the connection and the pipe straight away.
        thread_ = std::thread([this] { run(); });
    }

    ~X11Hotkeys() override {
        // Set before the byte is written, so the woken reader sees it. The join has to come before
        // the pipe is closed and the members go away, as the thread uses them until it ends.
        stopping_ = true;
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        if (thread_.joinable()) thread_.join();
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    void set_handler(Handler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    bool is_registered(const Shortcut& s) override {
        std::lock_guard lock(mutex_);
        return find(s) != grabs_.end();
    }

    Result<> register_shortcut(const Shortcut& s) override {
        std::lock_guard lock(mutex_);
        if (find(s) != grabs_.end()) return fail("{} is already registered", s.text());
        Display* d = display_.get();
        auto sym = keysym_for(s.key);
        if (!sym) return fail("no key for {}", s.key);
        // Grabs work on physical keycodes, not keysyms. A result of 0 means that the current
        // layout has no such key.
        KeyCode code = XKeysymToKeycode(d, *sym);
        if (code == 0) return fail("the keyboard has no key for {}", s.key);
        Grab g{code, modifier_mask(s.modifiers)};
        // A grab matches the modifier state exactly, so each shortcut needs four. With Ctrl (4),
        // CapsLock (2) and NumLock on Mod2 (16), the masks are 4, 6, 20 and 22.
        int error = x11::trap_errors(d, [&] {
            for (unsigned extra : lock_variants())
                XGrabKey(d, code, g.mask | extra, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
        });
        if (error != 0) {
            // Some of the four variants may have been granted before one was refused. All are
            // released, so a failed registration leaves no key captured.
            x11::trap_errors(d, [&] { ungrab(d, g); });
            // The X server answers BadAccess when another client already holds the same key and
            // modifier combination.
            if (error == BadAccess) return fail("{} is already taken by another program", s.text());
            return fail("the X server refused the grab (error {})", error);
        }
        grabs_.emplace_back(s, g);
        return {};
    }

    Result<> unregister_shortcut(const Shortcut& s) override {
        std::lock_guard lock(mutex_);
        auto it = find(s);
        if (it == grabs_.end()) return fail("{} is not registered", s.text());
        Display* d = display_.get();
        int error = x11::trap_errors(d, [&] { ungrab(d, it->second); });
        // The entry goes even when the server reported an error, so the handler no longer hears of
        // this shortcut and it can be registered again.
        grabs_.erase(it);
        if (error != 0) return fail("the X server refused to release {} (error {})", s.text(), error);
        return {};
    }

  private:
    using Entry = std::pair<Shortcut, Grab>;

    // The caller must hold mutex_, and the iterator is good only until grabs_ changes.
    std::vector<Entry>::iterator find(const Shortcut& s) {
        return std::ranges::find_if(grabs_, [&](const Entry& e) { return e.first == s; });
    }

    std::array<unsigned, 4> lock_variants() const { return {0u, LockMask, num_lock_, LockMask | num_lock_}; }

    void ungrab(Display* d, const Grab& g) {
        for (unsigned extra : lock_variants()) XUngrabKey(d, g.code, g.mask | extra, DefaultRootWindow(d));
    }

    // NumLock has no fixed modifier bit, so the server's modifier map is searched for its key.
    // Mod2, the usual place, is the answer when the search finds nothing.
    static unsigned find_num_lock(Display* d) {
        unsigned mask = Mod2Mask;
        KeyCode num = XKeysymToKeycode(d, XK_Num_Lock);
        if (XModifierKeymap* map = XGetModifierMapping(d)) {
            // The map has eight rows of max_keypermod keycodes, one row per modifier bit. A match
            // in row 4 gives 1 << 4 = 16, which is Mod2Mask. Unused slots hold 0, so a missing
            // NumLock key, also 0, must not be compared.
            for (int m = 0; m < 8; ++m)
                for (int k = 0; k < map->max_keypermod; ++k)
                    if (num != 0 && map->modifiermap[m * map->max_keypermod + k] == num) mask = 1u << m;
            XFreeModifiermap(map);
        }
        return mask;
    }

    void run() {
        // Signals are for the threads that wait for them, never for this reader.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        Display* d = display_.get();
        while (!stopping_) {
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                // Sends requests still waiting in Xlib's buffer before the thread sleeps.
                XFlush(d);
                if (XPending(d) == 0) fds[0].revents = 0;
            }
            // Sleeps without the mutex, so shortcuts can be registered meanwhile. The 250 ms limit
            // brings the loop back to check stopping_ and to pick up events that a call on another
            // thread has already read into Xlib's queue, which the socket no longer shows.
            if (::poll(fds, wake_[0] >= 0 ? 2 : 1, 250) < 0 && errno != EINTR) break;
            std::vector<std::pair<Shortcut, bool>> delivered;
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                while (XPending(d) > 0) {
                    XEvent e;
                    XNextEvent(d, &e);
                    if (e.type != KeyPress && e.type != KeyRelease) continue;
                    // With Ctrl held and NumLock on, the state is 4 + 16 = 20, and the mask
                    // reduces it to 4, the value stored in the Grab.
                    const unsigned mask = e.xkey.state & kModifierMask;
                    for (const auto& [shortcut, grab] : grabs_)
                        if (grab.code == e.xkey.keycode && grab.mask == mask)
                            delivered.emplace_back(shortcut, e.type == KeyPress);
                }
                // Events and handler are copied under the mutex and the handler is called after it
                // is released. It may thus register or unregister shortcuts itself; calling it
                // under the lock would deadlock. A handler that is replaced in between can still
                // receive this batch.
                handler = handler_;
            }
            if (handler)
                for (const auto& [shortcut, pressed] : delivered) handler(shortcut, pressed);
        }
    }

    x11::DisplayPtr display_;
    std::mutex mutex_;
    Handler handler_;
    std::vector<Entry> grabs_;
    unsigned num_lock_ = Mod2Mask;
    int wake_[2] = {-1, -1};
    // Atomic because the destructor sets it while the reader tests it without the mutex.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace

// The connection is opened here rather than in the constructor, so a missing display comes back as
// an error and no thread is started.
Result<std::unique_ptr<GlobalHotkeys>> make_x11_hotkeys() {
    auto display = MB_TRY(x11::open_display());
    return std::unique_ptr<GlobalHotkeys>(std::make_unique<X11Hotkeys>(std::move(display)));
}

}  // namespace marbloft
