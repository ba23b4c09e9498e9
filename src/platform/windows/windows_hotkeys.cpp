// Global shortcuts through RegisterHotKey. A hot key belongs to the thread that registered it, so
// one thread of ours owns them all: it registers and releases them on request and reads WM_HOTKEY.
// Windows reports presses only; a release is seen by watching the key until it is up.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/win32/win32.hpp"
#include "platform/windows/windows_desktop.hpp"

namespace marbloft {

namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kReleaseCheckMs = 15;

// Single characters are settled first, then the table, the F keys and the keypad digits, so "F"
// alone is the letter while "F5" falls through to the later rules. A nullopt becomes
// register_shortcut's error.
std::optional<UINT> virtual_key(const std::string& key) {
    if (key.size() == 1) {
        const char c = key[0];
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<UINT>(c);
        // Punctuation: the key that types it on the current layout.
        const SHORT scan = ::VkKeyScanW(static_cast<wchar_t>(c));
        if (scan == -1) return std::nullopt;
        // The low byte is the key, the high byte the Shift, Ctrl and Alt state that types the
        // character. Only the key is kept, since the modifiers come from the shortcut itself.
        return static_cast<UINT>(scan & 0xFF);
    }
    static const std::map<std::string, UINT> kNamed{
        {"Space", VK_SPACE},
        {"Enter", VK_RETURN},
        {"Tab", VK_TAB},
        {"Escape", VK_ESCAPE},
        {"Backspace", VK_BACK},
        {"Delete", VK_DELETE},
        {"Insert", VK_INSERT},
        {"Home", VK_HOME},
        {"End", VK_END},
        {"PageUp", VK_PRIOR},
        {"PageDown", VK_NEXT},
        {"ArrowUp", VK_UP},
        {"ArrowDown", VK_DOWN},
        {"ArrowLeft", VK_LEFT},
        {"ArrowRight", VK_RIGHT},
        {"PrintScreen", VK_SNAPSHOT},
        {"Pause", VK_PAUSE},
        {"ScrollLock", VK_SCROLL},
        {"NumLock", VK_NUMLOCK},
        {"CapsLock", VK_CAPITAL},
        {"ContextMenu", VK_APPS},
        {"MediaPlayPause", VK_MEDIA_PLAY_PAUSE},
        {"MediaStop", VK_MEDIA_STOP},
        {"MediaTrackNext", VK_MEDIA_NEXT_TRACK},
        {"MediaTrackPrevious", VK_MEDIA_PREV_TRACK},
        {"AudioVolumeUp", VK_VOLUME_UP},
        {"AudioVolumeDown", VK_VOLUME_DOWN},
        {"AudioVolumeMute", VK_VOLUME_MUTE},
        {"NumpadAdd", VK_ADD},
        {"NumpadSubtract", VK_SUBTRACT},
        {"NumpadMultiply", VK_MULTIPLY},
        {"NumpadDivide", VK_DIVIDE},
        {"NumpadDecimal", VK_DECIMAL},
        {"NumpadEnter", VK_RETURN},
    };
    if (auto it = kNamed.find(key); it != kNamed.end()) return it->second;
    if (key.size() >= 2 && key[0] == 'F') {
        const int n = std::atoi(key.c_str() + 1);
        // F1 to F24 have consecutive codes: "F12" gives VK_F1 + 11. Text after the F that is no
        // number reads as 0 and fails the range check.
        if (n >= 1 && n <= 24) return static_cast<UINT>(VK_F1 + (n - 1));
    }
    if (key.starts_with("Numpad") && key.size() == 7 && key[6] >= '0' && key[6] <= '9')
        return static_cast<UINT>(VK_NUMPAD0 + (key[6] - '0'));
    return std::nullopt;
}

UINT modifier_flags(std::uint8_t m) {
    // Without this flag each repeat would arrive as a WM_HOTKEY, and run would answer it with a
    // release and a new press.
    UINT flags = MOD_NOREPEAT;  // a held key does not press again
    if (m & kCtrl) flags |= MOD_CONTROL;
    if (m & kAlt) flags |= MOD_ALT;
    if (m & kShift) flags |= MOD_SHIFT;
    if (m & kMeta) flags |= MOD_WIN;
    return flags;
}

class WindowsHotkeys final : public GlobalHotkeys {
  public:
    WindowsHotkeys() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        // thread_id_ is set once the thread has its message queue. Returning earlier would let
        // on_thread post to thread id 0, which reaches no queue.
        ready_.wait(lock, [&] { return thread_id_ != 0; });
    }

    ~WindowsHotkeys() override {
        // Both calls act on the thread they run on: a hot key is released only by the thread that
        // registered it, and PostQuitMessage ends its caller's message loop. The join keeps the
        // members alive until run has returned.
        on_thread([this] {
            for (const auto& [id, entry] : keys_) ::UnregisterHotKey(nullptr, id);
            ::PostQuitMessage(0);
        });
        thread_.join();
    }

    void set_handler(Handler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    bool is_registered(const Shortcut& s) override {
        std::lock_guard lock(mutex_);
        return find(s) != 0;
    }

    Result<> register_shortcut(const Shortcut& s) override {
        const auto vk = virtual_key(s.key);
        if (!vk) return fail("no key for {}", s.key);
        Result<> result;
        on_thread([&] {
            std::unique_lock lock(mutex_);
            if (find(s) != 0) {
                result = fail("{} is already registered", s.text());
                return;
            }
            const int id = next_id_++;
            // The lock is dropped for the system call. The duplicate check still holds afterwards,
            // because keys_ changes only in tasks and tasks run one at a time on this thread.
            lock.unlock();
            if (!::RegisterHotKey(nullptr, id, modifier_flags(s.modifiers), *vk)) {
                const DWORD err = ::GetLastError();
                if (err == ERROR_HOTKEY_ALREADY_REGISTERED)
                    result = fail("{} is already taken by another program", s.text());
                else
                    result = fail("the system refused the shortcut {}: {}", s.text(),
                                  win32::system_error(err).to_string());
                return;
            }
            lock.lock();
            // Stored only after success, so a refused shortcut leaves no entry, just an unused id.
            keys_[id] = Entry{s, *vk};
        });
        return result;
    }

    Result<> unregister_shortcut(const Shortcut& s) override {
        Result<> result;
        on_thread([&] {
            std::unique_lock lock(mutex_);
            const int id = find(s);
            if (id == 0) {
                result = fail("{} is not registered", s.text());
                return;
            }
            keys_.erase(id);
            lock.unlock();
            if (!::UnregisterHotKey(nullptr, id))
                result =
                    fail("the system refused to release {}: {}", s.text(), win32::last_error().to_string());
        });
        return result;
    }

  private:
    struct Entry {
        Shortcut shortcut;
        UINT key = 0;
    };

    int find(const Shortcut& s) const {
        for (const auto& [id, entry] : keys_)
            if (entry.shortcut == s) return id;
        return 0;
    }

    // Runs `task` on the hot keys' thread and waits for it.
    void on_thread(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        // Tasks run in queue order, so finished_ reaching the ticket means this task is done: with
        // queued_ at 5, the caller gets ticket 6 and waits for 6. A call from the hot keys' own
        // thread, such as from the handler, would wait forever, as that thread runs the tasks.
        const std::uint64_t ticket = ++queued_;
        tasks_.push_back(std::move(task));
        ::PostThreadMessageW(thread_id_, kRunTasks, 0, 0);
        done_.wait(lock, [&] { return finished_ >= ticket; });
    }

    void deliver(const Shortcut& s, bool pressed) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock and called without it, so the handler may itself call
            // set_handler or is_registered. A replaced handler can still be running when
            // set_handler returns.
            handler = handler_;
        }
        if (handler) handler(s, pressed);
    }

    void run() {
        MSG msg;
        // The first call makes this thread's message queue, which PostThreadMessage needs.
        ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        {
            std::lock_guard lock(mutex_);
            thread_id_ = ::GetCurrentThreadId();
        }
        ready_.notify_all();
        std::optional<Entry> held;  // the shortcut pressed last, until its key is up
        UINT_PTR release_timer = 0;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == kRunTasks) {
                std::unique_lock lock(mutex_);
                while (!tasks_.empty()) {
                    auto task = std::move(tasks_.front());
                    tasks_.pop_front();
                    // Tasks take mutex_ themselves and it is not recursive, so it is released
                    // while they run. Tasks queued meanwhile are picked up by this same loop.
                    lock.unlock();
                    task();
                    lock.lock();
                    ++finished_;
                }
                done_.notify_all();
            } else if (msg.message == WM_HOTKEY) {
                std::optional<Entry> pressed;
                {
                    std::lock_guard lock(mutex_);
                    if (auto it = keys_.find(static_cast<int>(msg.wParam)); it != keys_.end())
                        pressed = it->second;
                }
                // A press can still be waiting in the message queue when its shortcut is
                // unregistered; it is then dropped.
                if (!pressed) continue;
                // One shortcut is tracked at a time: pressing B while A is down reports A
                // released, then B pressed, and the running timer goes on with B's key.
                if (held) deliver(held->shortcut, false);
                held = pressed;
                if (!release_timer) release_timer = ::SetTimer(nullptr, 0, kReleaseCheckMs, nullptr);
                deliver(pressed->shortcut, true);
            } else if (msg.message == WM_TIMER) {
                // The high bit means the key is down now. Only the main key counts, so letting go
                // of Ctrl first does not end the press. A WM_TIMER left over from a killed timer
                // finds held empty and does nothing.
                if (held && (::GetAsyncKeyState(static_cast<int>(held->key)) & 0x8000) == 0) {
                    const Shortcut released = held->shortcut;
                    held.reset();
                    ::KillTimer(nullptr, release_timer);
                    release_timer = 0;
                    deliver(released, false);
                }
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_, done_;
    DWORD thread_id_ = 0;
    std::deque<std::function<void()>> tasks_;
    std::uint64_t queued_ = 0, finished_ = 0;
    Handler handler_;
    std::map<int, Entry> keys_;
    // Starts at 1 because find returns 0 for a shortcut that is not there.
    int next_id_ = 1;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<GlobalHotkeys> make_windows_hotkeys() {
    return std::make_unique<WindowsHotkeys>();
}

}  // namespace marbloft
