// Shortcuts that reach the program in the background on a Wayland desktop: the desktop portal's
// GlobalShortcuts interface binds them in a session of the program's, and tells of presses and
// releases through its Activated and Deactivated signals.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "platform/wayland/portal_bus.hpp"
#include "platform/wayland/wayland_services.hpp"

namespace marbloft {

namespace {

using wayland::PortalBus;
using wayland::VariantPtr;

constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// The desktop may ask the user about the shortcuts; a dialog left open does not hold the program.
constexpr std::chrono::seconds kBindWait{60};

// The trigger in the desktop's shortcut notation ("CTRL+SHIFT+r", "ALT+F9", "LOGO+Up").
std::string preferred_trigger(const Shortcut& s) {
    std::string out;
    static constexpr std::pair<std::uint8_t, const char*> kModifiers[] = {
        {kCtrl, "CTRL"}, {kAlt, "ALT"}, {kShift, "SHIFT"}, {kMeta, "LOGO"}};
    for (const auto& [bit, name] : kModifiers)
        if (s.modifiers & bit) out += std::string(name) + "+";
    static constexpr std::pair<const char*, const char*> kNamed[] = {
        {"Space", "space"},      {"ArrowUp", "Up"},     {"ArrowDown", "Down"},    {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"}, {"Enter", "Return"},   {"Escape", "Escape"},     {"Backspace", "BackSpace"},
        {"Tab", "Tab"},          {"Delete", "Delete"},  {"Insert", "Insert"},     {"Home", "Home"},
        {"End", "End"},          {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"}};
    for (const auto& [ours, theirs] : kNamed)
        if (s.key == ours) return out + theirs;
    // A single capital goes in lower case ('R' - 'A' + 'a' is 'r'), while a digit passes
    // unchanged. Longer names outside the table, such as F9, are passed on as they are.
    if (s.key.size() == 1) {
        const char c = s.key[0];
        return out + std::string(1, c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    return out + s.key;
}

// Keeps one portal session for all shortcuts, opened by the first register_shortcut. Callers
// change the set on their own threads under mutex_; the portal's signals arrive on thread_, which
// runs loop_ on context_. bound_ mirrors the set the desktop last accepted and changes only after
// bind has succeeded.
class PortalShortcuts final : public GlobalHotkeys {
  public:
    ~PortalShortcuts() override {
        for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_->connection(), id);
        bus_->close_session(session_);
        // Queued on the loop's context, so it ends the loop even if that has not started yet.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(quit, quit_loop, loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
        // No thread exists if no shortcut was ever registered. Otherwise the loop and its context
        // may be released only once the thread has left them.
        if (thread_.joinable()) thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    static Result<std::unique_ptr<PortalShortcuts>> open() {
        auto bus = MB_TRY(PortalBus::connect());
        // Reading the version is a probe: it fails where the interface is missing, and the number
        // itself is not needed.
        if (auto version = bus->property(kShortcuts, "version"); !version)
            return fail("the desktop portal offers no global shortcuts: {}", version.error().to_string());
        // The session is opened with the first shortcut: front doors that bind none never ask.
        return std::unique_ptr<PortalShortcuts>(new PortalShortcuts(std::move(bus)));
    }

    void set_handler(Handler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    bool is_registered(const Shortcut& s) override {
        std::lock_guard lock(mutex_);
        return std::ranges::find(bound_, s) != bound_.end();
    }

    Result<> register_shortcut(const Shortcut& s) override {
        // Held through the portal calls, so two registrations cannot each extend the same old
        // bound_ and overwrite one another.
        std::lock_guard lock(mutex_);
        if (std::ranges::find(bound_, s) != bound_.end()) return fail("{} is already registered", s.text());
        // A failed CreateSession leaves session_ empty, and the next registration tries again.
        // Once it is set, listen is not run a second time; assigning a new thread over a running
        // thread_ would terminate the program.
        if (session_.empty()) {
            MB_TRY_VOID(create_session());
            listen();
        }
        // Works on a copy: with A bound, adding B sends A and B, and if that fails bound_ still
        // holds A alone.
        auto next = bound_;
        next.push_back(s);
        MB_TRY_VOID(bind(next, s));
        bound_ = std::move(next);
        return {};
    }

    Result<> unregister_shortcut(const Shortcut& s) override {
        std::lock_guard lock(mutex_);
        auto next = bound_;
        if (std::erase(next, s) == 0) return fail("{} is not registered", s.text());
        // Sends the shortcuts that remain, an empty list after the last one; the session stays
        // open for later registrations.
        MB_TRY_VOID(bind(next, std::nullopt));
        bound_ = std::move(next);
        return {};
    }

    bool reaches_background() const override { return true; }

  private:
    // Members are initialized in the order of their declaration, so context_ must stay declared
    // ahead of loop_, which is built on it.
    explicit PortalShortcuts(std::unique_ptr<PortalBus> bus)
        : bus_(std::move(bus)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

    Result<> create_session() {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(wayland::fresh_token().c_str()));
        auto answer = bus_->request(
            kShortcuts, "CreateSession", [](GVariantBuilder* o) { return g_variant_new("(a{sv})", o); },
            &options, never_cancelled_, kBindWait);
        if (!answer) return fail("global shortcuts: {}", answer.error().to_string());
        if (answer->code != 0) return fail("the desktop refused a global shortcuts session");
        // The &s format borrows the text from the answer, so it is copied into session_ before the
        // answer goes away.
        const gchar* handle = nullptr;
        if (!g_variant_lookup(answer->results.get(), "session_handle", "&s", &handle) || !handle)
            return fail("the desktop portal opened no global shortcuts session");
        session_ = handle;
        return {};
    }

    // The desktop's signals are handled on a thread of this service's own.
    void listen() {
        // Subscribing with context_ as the thread's default sends the signals there rather than to
        // the caller's loop. The caller's own default is restored right after.
        g_main_context_push_thread_default(context_);
        for (const char* signal : {"Activated", "Deactivated"})
            subscriptions_.push_back(g_dbus_connection_signal_subscribe(
                bus_->connection(), wayland::kPortalBusName, kShortcuts, signal, wayland::kPortalObject,
                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
        g_main_context_pop_thread_default(context_);
        // session_ is written before this thread starts and not changed afterwards, which is why
        // on_signal reads it without the lock.
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }

    static gboolean quit_loop(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* params, gpointer data) {
        auto* self = static_cast<PortalShortcuts*>(data);
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
        g_variant_get(params, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
        // The subscription filters by sender, object and signal name but not by session, so the
        // session is compared here.
        if (self->session_ != session) return;
        // bind gave the shortcut's text as its id, so parsing the id yields the shortcut again.
        const auto shortcut = parse_shortcut(id);
        if (!shortcut) return;
        // Copied out and called without the lock: a handler that asked is_registered while mutex_
        // was held would deadlock.
        Handler handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->handler_;
        }
        if (handler) handler(*shortcut, std::string_view(signal) == "Activated");
    }

    // Binds `shortcuts` (the whole set: the desktop replaces the session's shortcuts with it);
    // `added` must be among those the desktop bound.
    Result<> bind(const std::vector<Shortcut>& shortcuts, const std::optional<Shortcut>& added) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& s : shortcuts) {
            GVariantBuilder props;
            g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
            const std::string description = fmt::format("Marbloft: {}", s.text());
            g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(description.c_str()));
            g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                                  g_variant_new_string(preferred_trigger(s).c_str()));
            g_variant_builder_add(&list, "(sa{sv})", s.text().c_str(), &props);
        }
        GVariant* wanted = g_variant_builder_end(&list);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        auto answer = bus_->request(
            kShortcuts, "BindShortcuts",
            [&](GVariantBuilder* o) {
                // wanted is still a floating reference, which g_variant_new consumes, so this
                // function may run only once per bind.
                return g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), wanted, "", o);
            },
            &options, never_cancelled_, kBindWait);
        if (!answer) return fail("global shortcuts: {}", answer.error().to_string());
        if (answer->code == 1) return fail("the shortcuts were declined in the desktop's dialog");
        if (answer->code != 0) return fail("the desktop refused the shortcuts");
        if (!added) return {};
        GVariant* bound = nullptr;
        // An answer without the list counts as success, since its code was already 0.
        if (!g_variant_lookup(answer->results.get(), "shortcuts", "@a(sa{sv})", &bound) || !bound) return {};
        VariantPtr owned(bound);
        const std::string id = added->text();
        // A granted request may still leave shortcuts out, so the new one's id must turn up in the
        // list: if A and B were sent and only A comes back, adding B fails.
        for (gsize i = 0; i < g_variant_n_children(bound); ++i) {
            const gchar* got = nullptr;
            g_variant_get_child(bound, i, "(&s@a{sv})", &got, nullptr);
            if (got && id == got) return {};
        }
        return fail("the desktop did not bind {}", id);
    }

    std::unique_ptr<PortalBus> bus_;
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    std::vector<guint> subscriptions_;
    std::string session_;
    // PortalBus::request needs a flag to watch; this one stays false, so only kBindWait cuts a
    // wait short.
    const std::atomic<bool> never_cancelled_{false};
    // Guards handler_ and bound_, and makes registrations take turns.
    std::mutex mutex_;
    Handler handler_;
    std::vector<Shortcut> bound_;
};

}  // namespace

// Null is an ordinary result where there is no session bus or the portal lacks the interface; the
// reason goes to the log only.
std::unique_ptr<GlobalHotkeys> make_portal_shortcuts() {
    auto opened = PortalShortcuts::open();
    if (!opened) {
        log::app()->info("shortcuts stay inside the program: {}", opened.error().to_string());
        return nullptr;
    }
    return std::move(*opened);
}

}  // namespace marbloft
