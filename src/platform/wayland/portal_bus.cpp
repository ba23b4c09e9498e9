/*
 * Turns the desktop portal's answer-later calls into blocking ones, over a session-bus connection
 * of its own. PortalBus::connect opens the connection and derives from its unique name the path
 * under which the portal creates Request objects. PortalBus::request subscribes to that path,
 * makes the call, then runs a private main context until on_response fills the Response on its
 * stack, the cancel flag is raised or the limit has passed. A session opened this way is left to
 * the caller, who ends it with close_session.
 */
#include "platform/wayland/portal_bus.hpp"

#include <optional>
#include <random>

namespace marbloft::wayland {

namespace {

// Filled by on_response and read by the waiting loop in request; both run on the same thread, so
// it needs no lock.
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

// Only keeps its timer alive: the firing itself makes a blocking context iteration return.
gboolean keep_ticking(gpointer) {
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::string take_error(GError* error) {
    if (!error) return "unknown error";
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

std::string fresh_token() {
    // The counter makes tokens differ within the process, the salt makes a clash between runs
    // unlikely: salt 1234567 gives marbloft_34567_0, then marbloft_34567_1.
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    return fmt::format("marbloft_{}_{}", salt % 100000, counter++);
}

Result<std::unique_ptr<PortalBus>> PortalBus::connect() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return fail("no session bus to reach the desktop portal: {}", take_error(error));
    // The shared connection of g_bus_get would not be ours to close in the destructor. The
    // message-bus flag makes GDBus register with the bus, which gives the connection its unique
    // name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) return fail("cannot reach the session bus: {}", take_error(error));
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    std::string name = g_dbus_connection_get_unique_name(bus);
    // The portal's request paths hold the unique name without its colon and with underscores for
    // dots: :1.42 becomes 1_42.
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    for (char& c : name)
        if (c == '.') c = '_';
    return std::unique_ptr<PortalBus>(new PortalBus(bus, std::move(name)));
}

PortalBus::~PortalBus() {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

Result<VariantPtr> PortalBus::property(const char* interface, const char* name) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kPortalBusName, kPortalObject, "org.freedesktop.DBus.Properties",
                                    "Get", g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return fail(take_error(error));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return VariantPtr(value);
}

Result<PortalAnswer> PortalBus::request(const char* interface, const char* method,
                                        const std::function<GVariant*(GVariantBuilder* options)>& arguments,
                                        GVariantBuilder* options, const std::atomic<bool>& cancel,
                                        std::chrono::milliseconds limit) {
    const std::string token = fresh_token();
    const std::string path = fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender_, token);
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));

    // GDBus delivers a signal on the context that was the thread's default at the subscription.
    // Pushing a fresh one makes on_response run inside the loop below, whatever loop the caller
    // has.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Response response;
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, kPortalBusName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortalBusName, kPortalObject, interface, method,
                                                  arguments(options), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    std::optional<std::string> failure;
    if (!reply) {
        failure = fmt::format("{}: {}", method, take_error(error));
    } else {
        g_variant_unref(reply);
        // A short tick, so a cancel is seen while the user still looks at the dialog.
        GSource* tick = g_timeout_source_new(100);
        g_source_set_callback(tick, keep_ticking, nullptr, nullptr);
        g_source_attach(tick, context);
        // Milliseconds become the microseconds of GLib's clock: a limit of 60 s adds 60000 * 1000.
        // A limit of 0 means no deadline.
        const gint64 deadline = g_get_monotonic_time() + gint64(limit.count()) * 1000;
        while (!response.got && !cancel.load() && (limit.count() == 0 || g_get_monotonic_time() < deadline))
            g_main_context_iteration(context, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
        if (!response.got) {
            // Withdraws the request so that its dialog does not stay open; the outcome of this
            // call changes nothing.
            g_dbus_connection_call_sync(bus_, kPortalBusName, path.c_str(), "org.freedesktop.portal.Request",
                                        "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                        nullptr);
            failure = "given up before the desktop answered";
        }
    }
    // The callback writes to response on this stack frame, so the subscription has to end before
    // the return.
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (failure) return fail(std::move(*failure));
    PortalAnswer answer;
    answer.code = response.code;
    // Keeps results from ever being null; sinking turns the floating empty dictionary into a
    // reference that VariantUnref can drop.
    answer.results = response.results ? std::move(response.results)
                                      : VariantPtr(g_variant_ref_sink(g_variant_new("a{sv}", nullptr)));
    return answer;
}

void PortalBus::close_session(const std::string& handle) {
    if (handle.empty()) return;
    // Errors are ignored, and the two-second timeout bounds how long a destructor can be held up
    // here.
    g_dbus_connection_call_sync(bus_, kPortalBusName, handle.c_str(), "org.freedesktop.portal.Session",
                                "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
}

}  // namespace marbloft::wayland
