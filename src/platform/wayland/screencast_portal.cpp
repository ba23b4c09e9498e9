#include "platform/wayland/screencast_portal.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <random>

namespace marbloft::wayland {

namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// Source types and cursor modes of the interface (bit masks).
constexpr std::uint32_t kMonitor = 1, kWindow = 2;
constexpr std::uint32_t kCursorHidden = 1, kCursorEmbedded = 2;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The text of a GError, without the D-Bus error name GDBus puts in front; frees it.
std::string take_error(GError* error) {
    if (!error) return "unknown error";
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

std::string fresh_token() {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    return fmt::format("marbloft_{}_{}", salt % 100000, counter++);
}

struct Response {
    bool got = false;
    std::uint32_t code = 2;
    VariantPtr results;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
    auto* r = static_cast<Response*>(data);
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    r->code = code;
    r->results.reset(results);
    r->got = true;
}

gboolean keep_ticking(gpointer) {
    return G_SOURCE_CONTINUE;
}

}  // namespace

struct ScreenCastPortal::Impl {
    GDBusConnection* bus = nullptr;
    std::string sender;  // the unique name as the portal writes it in request paths

    ~Impl() {
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
    }

    Result<VariantPtr> property(const char* name) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus, kBusName, kObject, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"),
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply)
            return fail(
                "the desktop offers no screen-sharing portal (xdg-desktop-portal with a backend for this "
                "desktop): {}",
                take_error(error));
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return VariantPtr(value);
    }

    std::uint32_t u32_property(const char* name, std::uint32_t fallback) {
        auto v = property(name);
        if (!v || !g_variant_is_of_type(v->get(), G_VARIANT_TYPE_UINT32)) return fallback;
        return g_variant_get_uint32(v->get());
    }

    // Calls a method that answers through a Request object, and waits for its Response. The
    // subscription is made before the call, so an answer given at once is not missed. `options`
    // is the method's last argument, to which the handle token is added.
    Result<VariantPtr> request(const char* method, const std::string& session, GVariantBuilder* options,
                               const std::atomic<bool>& cancel, bool with_parent_window = false) {
        const std::string token = fresh_token();
        const std::string path = fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));

        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        Response response;
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus, kBusName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response, nullptr);
        GVariant* args = nullptr;
        if (session.empty())
            args = g_variant_new("(a{sv})", options);
        else if (with_parent_window)
            args = g_variant_new("(osa{sv})", session.c_str(), "", options);
        else
            args = g_variant_new("(oa{sv})", session.c_str(), options);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObject, kScreenCast, method, args,
                                                      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 30000,
                                                      nullptr, &error);
        std::optional<std::string> failure;
        if (!reply) {
            failure = fmt::format("{}: {}", method, take_error(error));
        } else {
            g_variant_unref(reply);
            // A short tick, so a cancel is seen while the user still looks at the dialog.
            GSource* tick = g_timeout_source_new(100);
            g_source_set_callback(tick, keep_ticking, nullptr, nullptr);
            g_source_attach(tick, context);
            while (!response.got && !cancel.load()) g_main_context_iteration(context, TRUE);
            g_source_destroy(tick);
            g_source_unref(tick);
            if (!response.got) {
                g_dbus_connection_call_sync(bus, kBusName, path.c_str(), "org.freedesktop.portal.Request",
                                            "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                            nullptr);
                failure = "screen sharing was given up before the desktop answered";
            }
        }
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        if (failure) return fail(std::move(*failure));
        if (response.code == 1) return fail("screen sharing was cancelled in the desktop's dialog");
        if (response.code != 0) return fail("the desktop refused to share the screen ({} failed)", method);
        if (!response.results) return VariantPtr(g_variant_ref_sink(g_variant_new("a{sv}", nullptr)));
        return std::move(response.results);
    }
};

ScreenCastPortal::ScreenCastPortal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenCastPortal::~ScreenCastPortal() = default;

Result<std::unique_ptr<ScreenCastPortal>> ScreenCastPortal::connect() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return fail("no session bus to reach the desktop portal: {}", take_error(error));
    // A connection of its own: its signals are not delivered to the window toolkit's loop.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) return fail("cannot reach the session bus: {}", take_error(error));
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    auto impl = std::make_unique<Impl>();
    impl->bus = bus;
    std::string name = g_dbus_connection_get_unique_name(bus);
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    for (char& c : name)
        if (c == '.') c = '_';
    impl->sender = name;
    return std::unique_ptr<ScreenCastPortal>(new ScreenCastPortal(std::move(impl)));
}

Result<CastSession> ScreenCastPortal::start(const CastRequest& request, const std::atomic<bool>& cancel) {
    Impl& p = *impl_;
    // Fails when there is no portal at all.
    const VariantPtr version_value = MB_TRY(p.property("version"));
    const std::uint32_t version = g_variant_is_of_type(version_value.get(), G_VARIANT_TYPE_UINT32)
                                      ? g_variant_get_uint32(version_value.get())
                                      : 1;
    const std::uint32_t types = p.u32_property("AvailableSourceTypes", kMonitor);
    const std::uint32_t cursors = p.u32_property("AvailableCursorModes", 0);

    CastSession session;
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(fresh_token().c_str()));
        auto results = MB_TRY(p.request("CreateSession", "", &options, cancel));
        const gchar* handle = nullptr;
        if (!g_variant_lookup(results.get(), "session_handle", "&s", &handle) || !handle)
            return fail("the desktop portal opened no screen-cast session");
        session.session_handle = handle;
    }
    auto close_on_failure = [&](Error e) -> Result<CastSession> {
        close(session.session_handle);
        return fail(std::move(e));
    };
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        std::uint32_t wanted = kMonitor | (types & kWindow);
        if ((types & wanted) == 0) wanted = types;
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(wanted));
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
        if (version >= 2 && cursors != 0) {
            std::uint32_t mode = request.cursor ? kCursorEmbedded : kCursorHidden;
            if (!(cursors & mode)) mode = (cursors & kCursorEmbedded) ? kCursorEmbedded : kCursorHidden;
            if (cursors & mode)
                g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(mode));
        }
        if (version >= 4) {
            // Kept until revoked, so the user is asked once.
            g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(2));
            if (!request.restore_token.empty())
                g_variant_builder_add(&options, "{sv}", "restore_token",
                                      g_variant_new_string(request.restore_token.c_str()));
        }
        auto selected = p.request("SelectSources", session.session_handle, &options, cancel);
        if (!selected) return close_on_failure(selected.error());
    }
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        auto started = p.request("Start", session.session_handle, &options, cancel, true);
        if (!started) return close_on_failure(started.error());
        GVariant* results = started->get();
        const gchar* token = nullptr;
        if (g_variant_lookup(results, "restore_token", "&s", &token) && token) session.restore_token = token;
        GVariant* streams = nullptr;
        if (!g_variant_lookup(results, "streams", "@a(ua{sv})", &streams) || !streams)
            return close_on_failure(Error("the desktop shared nothing"));
        VariantPtr streams_owned(streams);
        if (g_variant_n_children(streams) == 0) return close_on_failure(Error("the desktop shared nothing"));
        guint32 node = 0;
        GVariant* props = nullptr;
        g_variant_get_child(streams, 0, "(u@a{sv})", &node, &props);
        VariantPtr props_owned(props);
        session.stream.node = node;
        gint32 a = 0, b = 0;
        if (g_variant_lookup(props, "position", "(ii)", &a, &b)) {
            session.stream.x = a;
            session.stream.y = b;
        }
        if (g_variant_lookup(props, "size", "(ii)", &a, &b) && a > 0 && b > 0) {
            session.stream.width = static_cast<std::uint32_t>(a);
            session.stream.height = static_cast<std::uint32_t>(b);
        }
        guint32 source_type = 0;
        if (g_variant_lookup(props, "source_type", "u", &source_type))
            session.stream.window = source_type == kWindow && (types & kWindow);
    }
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        GUnixFDList* fds = nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            p.bus, kBusName, kObject, kScreenCast, "OpenPipeWireRemote",
            g_variant_new("(oa{sv})", session.session_handle.c_str(), &options), G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &fds, nullptr, &error);
        if (!reply) return close_on_failure(Error(fmt::format("OpenPipeWireRemote: {}", take_error(error))));
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        const int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
        if (fds) g_object_unref(fds);
        if (fd < 0)
            return close_on_failure(Error(fmt::format("OpenPipeWireRemote gave no descriptor: {}",
                                                      error ? take_error(error) : "none in the answer")));
        session.pipewire_fd = fd;
    }
    return session;
}

void ScreenCastPortal::close(const std::string& session_handle) {
    if (session_handle.empty()) return;
    g_dbus_connection_call_sync(impl_->bus, kBusName, session_handle.c_str(),
                                "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
}

}  // namespace marbloft::wayland
