/*
 * Obtains a screen cast from the portal in one blocking start call: create a session, select the
 * sources, start it, then open the PipeWire remote and return its descriptor. The first three
 * steps are answered through Request objects, so Impl::request waits for each in turn, watches the
 * cancel flag and turns a refusal into an error. The session handle from the first step is needed
 * by the later ones and by close, which ends the sharing.
 */
#include "platform/wayland/screencast_portal.hpp"

#include <gio/gunixfdlist.h>

#include "platform/wayland/portal_bus.hpp"

namespace marbloft::wayland {

namespace {

constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// Source types and cursor modes of the interface (bit masks).
constexpr std::uint32_t kMonitor = 1, kWindow = 2;
constexpr std::uint32_t kCursorHidden = 1, kCursorEmbedded = 2;

}  // namespace

struct ScreenCastPortal::Impl {
    std::unique_ptr<PortalBus> bus;

    Result<VariantPtr> property(const char* name) {
        auto value = bus->property(kScreenCast, name);
        if (!value)
            return fail(
                "the desktop offers no screen-sharing portal (xdg-desktop-portal with a backend for this "
                "desktop): {}",
                value.error().to_string());
        return value;
    }

    // A failed read and a value of another type both give the fallback, so a portal without an
    // optional property can still be used.
    std::uint32_t u32_property(const char* name, std::uint32_t fallback) {
        auto v = property(name);
        if (!v || !g_variant_is_of_type(v->get(), G_VARIANT_TYPE_UINT32)) return fallback;
        return g_variant_get_uint32(v->get());
    }

    // A ScreenCast method answered through a Request; a refusal is an error with its reason.
    Result<VariantPtr> request(const char* method, const std::string& session, GVariantBuilder* options,
                               const std::atomic<bool>& cancel, bool with_parent_window = false) {
        // The argument lists differ: CreateSession has no session to name yet, Start takes a
        // parent window between session and options, and SelectSources takes none.
        auto arguments = [&](GVariantBuilder* o) -> GVariant* {
            if (session.empty()) return g_variant_new("(a{sv})", o);
            if (with_parent_window) return g_variant_new("(osa{sv})", session.c_str(), "", o);
            return g_variant_new("(oa{sv})", session.c_str(), o);
        };
        // No limit is passed, since the user may take any time over the dialog; only cancel ends
        // the wait early.
        auto answer = bus->request(kScreenCast, method, arguments, options, cancel);
        if (!answer) return fail("screen sharing: {}", answer.error().to_string());
        if (answer->code == 1) return fail("screen sharing was cancelled in the desktop's dialog");
        if (answer->code != 0) return fail("the desktop refused to share the screen ({} failed)", method);
        return std::move(answer->results);
    }
};

ScreenCastPortal::ScreenCastPortal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying impl_ needs the complete Impl.
ScreenCastPortal::~ScreenCastPortal() = default;

Result<std::unique_ptr<ScreenCastPortal>> ScreenCastPortal::connect() {
    auto impl = std::make_unique<Impl>();
    impl->bus = MB_TRY(PortalBus::connect());
    return std::unique_ptr<ScreenCastPortal>(new ScreenCastPortal(std::move(impl)));
}

Result<CastSession> ScreenCastPortal::start(const CastRequest& request, const std::atomic<bool>& cancel) {
    Impl& p = *impl_;
    // Fails when there is no portal at all.
    const VariantPtr version_value = MB_TRY(p.property("version"));
    // Without a readable number the first version is assumed, so the options tied to versions 2
    // and 4 are left out.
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
        // A failure here returns directly, as there is no session to close yet.
        auto results = MB_TRY(p.request("CreateSession", "", &options, cancel));
        const gchar* handle = nullptr;
        if (!g_variant_lookup(results.get(), "session_handle", "&s", &handle) || !handle)
            return fail("the desktop portal opened no screen-cast session");
        session.session_handle = handle;
    }
    // From here on a failed step has to return through this, or the session would stay open on the
    // desktop's side.
    auto close_on_failure = [&](Error e) -> Result<CastSession> {
        close(session.session_handle);
        return fail(std::move(e));
    };
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        // Windows are added only where offered: types 1 gives 1, types 3 gives 3. If nothing
        // wanted is offered, as with types 4, whatever is there is asked for.
        std::uint32_t wanted = kMonitor | (types & kWindow);
        if ((types & wanted) == 0) wanted = types;
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(wanted));
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
        if (version >= 2 && cursors != 0) {
            std::uint32_t mode = request.cursor ? kCursorEmbedded : kCursorHidden;
            // Falls back to the other mode if the wanted one is not offered: with cursors 1, an
            // embedded cursor becomes a hidden one. With cursors 4 neither fits, and the option is
            // left out.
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
        // A single source was asked for, so only the first stream is read.
        g_variant_get_child(streams, 0, "(u@a{sv})", &node, &props);
        VariantPtr props_owned(props);
        session.stream.node = node;
        gint32 a = 0, b = 0;
        if (g_variant_lookup(props, "position", "(ii)", &a, &b)) {
            session.stream.x = a;
            session.stream.y = b;
        }
        // Stored only if positive: -1 cast to unsigned would be 4294967295. ScreenCastSource
        // divides the picture width by this width to get the scale.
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
        // Descriptors travel beside a D-Bus message, not in it, so this needs the form of the call
        // that also returns a descriptor list.
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            p.bus->connection(), kPortalBusName, kPortalObject, kScreenCast, "OpenPipeWireRemote",
            g_variant_new("(oa{sv})", session.session_handle.c_str(), &options), G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &fds, nullptr, &error);
        if (!reply) return close_on_failure(Error(fmt::format("OpenPipeWireRemote: {}", take_error(error))));
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        // The h value is an index into the list, not a descriptor. The getter duplicates the
        // entry, so fd outlives the list released below and passes to whoever receives the
        // session.
        const int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
        if (fds) g_object_unref(fds);
        // error is still null if the reply came without a list, hence the separate text for that
        // case.
        if (fd < 0)
            return close_on_failure(Error(fmt::format("OpenPipeWireRemote gave no descriptor: {}",
                                                      error ? take_error(error) : "none in the answer")));
        session.pipewire_fd = fd;
    }
    return session;
}

// An empty handle is ignored by close_session, and a failed close is not reported.
void ScreenCastPortal::close(const std::string& session_handle) {
    impl_->bus->close_session(session_handle);
}

}  // namespace marbloft::wayland
