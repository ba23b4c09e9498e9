// A desktop portal backend for tests, loaded by xdg-desktop-portal through a .portal file in
// XDG_DESKTOP_PORTAL_DIR. It offers:
//  - GlobalShortcuts: binds whatever is asked; its own method Press(id) sends Activated and then
//    Deactivated for that shortcut in the newest session;
//  - ScreenCast (with --refuse-cast N): every Start answers N (1 the user cancelled, 2 failed).
// Usage: fake_portal_backend BUS_NAME [--refuse-cast N]
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// GDBus checks a call's arguments against these signatures before it reaches on_call, and checks
// the reply's type against the "out" arguments. That is why on_call unpacks without testing types.
// A change to a signature here must be matched by the format strings below.
const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.marbloft.FakePortal">
    <method name="Press"><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";

// Every method and property listed here gets the same answer from its handler whatever its name,
// so one added here needs a name check there.
const char* kSessionXml = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

GDBusNodeInfo* g_info = nullptr;
GDBusNodeInfo* g_session_info = nullptr;
GDBusConnection* g_bus = nullptr;
// Empty until the first GlobalShortcuts CreateSession. Press needs that call before it, since an
// empty string is not a valid object path for the signal.
std::string g_session;  // the newest shortcuts session
// Set at most once, before the main loop runs. At 0 a Start succeeds, with no streams in its
// results.
guint32 g_cast_answer = 0;

// Close is the only method of the interface, so the name is not looked at. The call is just
// acknowledged: the object stays registered and g_session keeps its value.
void on_session_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_session_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GError**, gpointer) {
    return g_variant_new_uint32(1);
}

// There is no setter because the interfaces' properties are read-only.
const GDBusInterfaceVTable kSessionVTable{on_session_call, on_session_property, nullptr, {}};

// The session object the frontend closes at the end.
void export_session(const gchar* path) {
    // The registration id is not kept, so a session object stays on the bus until the process
    // ends.
    g_dbus_connection_register_object(g_bus, path, g_session_info->interfaces[0], &kSessionVTable, nullptr,
                                      nullptr, nullptr);
}

// The null builder stands for an empty dictionary, so code 2 becomes (2, {}). The result is a
// floating reference, which the D-Bus reply call takes over, so callers must not unref it.
GVariant* empty_results(guint32 code) {
    return g_variant_new("(u@a{sv})", code, g_variant_new("a{sv}", nullptr));
}

void emit(const char* signal, const gchar* id) {
    // With no destination the signal goes to whoever subscribed. The time is turned from
    // microseconds into milliseconds, 1700000000123456 into 1700000000123, and the cast matters
    // because a "t" read from variable arguments must be exactly 64 bits wide.
    g_dbus_connection_emit_signal(
        g_bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.impl.portal.GlobalShortcuts",
        signal,
        g_variant_new("(ost@a{sv})", g_session.c_str(), id, guint64(g_get_real_time() / 1000),
                      g_variant_new("a{sv}", nullptr)),
        nullptr);
}

// Serves all three interfaces, choosing by method name alone; only CreateSession, which two of
// them share, also looks at the interface. Each branch must answer the invocation exactly once, or
// the caller waits until its call times out.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    const std::string iface = interface, name = method;
    std::fprintf(stderr, "fake portal: %s.%s\n", interface, method);
    if (name == "CreateSession") {
        const gchar* session = nullptr;
        // The session path is the second argument. "&o" borrows the text from params, so g_session
        // has to be a copy to outlast the call.
        g_variant_get_child(params, 1, "&o", &session);
        // Exported before the reply goes out, so a caller that acts on the reply already finds the
        // object.
        export_session(session);
        // A ScreenCast session must not replace the one that Press signals for.
        if (iface == "org.freedesktop.impl.portal.GlobalShortcuts") g_session = session;
        g_dbus_method_invocation_return_value(invocation, empty_results(0));
    } else if (name == "BindShortcuts") {
        // This is a reference of our own, released after the loop; the ids read below point into
        // it.
        GVariant* wanted = g_variant_get_child_value(params, 2);
        GVariantBuilder bound;
        g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
        for (gsize i = 0; i < g_variant_n_children(wanted); ++i) {
            const gchar* id = nullptr;
            GVariant* props = nullptr;
            // The id is borrowed from the list, while "@" hands over a new reference to props that
            // each round must release.
            g_variant_get_child(wanted, i, "(&s@a{sv})", &id, &props);
            // The lookup leaves this untouched when the key is absent or not a string, so such a
            // shortcut is reported with an empty trigger.
            const gchar* trigger = "";
            g_variant_lookup(props, "preferred_trigger", "&s", &trigger);
            std::fprintf(stderr, "fake portal: bind %s as %s\n", id, trigger);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&out, "{sv}", "description", g_variant_new_string(id));
            g_variant_builder_add(&out, "{sv}", "trigger_description", g_variant_new_string(trigger));
            // Passing the builder for "a{sv}" ends it and frees what it holds, so it needs no end
            // or clear of its own.
            g_variant_builder_add(&bound, "(sa{sv})", id, &out);
            // Only now, because trigger points into props; its text was copied into the reply
            // above.
            g_variant_unref(props);
        }
        g_variant_unref(wanted);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
        // Asked for "talk" with preferred_trigger "CTRL+t", the reply is (0, {shortcuts: [("talk",
        // {description: "talk", trigger_description: "CTRL+t"})]}).
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", 0u, &results));
    } else if (name == "ListShortcuts" || name == "SelectSources") {
        // Bindings are not stored, so ListShortcuts gives an empty dictionary even after
        // BindShortcuts.
        g_dbus_method_invocation_return_value(invocation, empty_results(0));
    } else if (name == "Start") {
        g_dbus_method_invocation_return_value(invocation, empty_results(g_cast_answer));
    } else if (name == "Press") {
        const gchar* id = nullptr;
        g_variant_get(params, "(&s)", &id);
        // Both signals leave before the reply. D-Bus keeps the order of one sender's messages, so
        // they are on their way when Press returns. The id is passed on without a check that it
        // was bound.
        emit("Activated", id);
        emit("Deactivated", id);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        // GDBus itself refuses methods missing from kXml, so this catches one that is declared
        // there but has no branch here.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
    }
}

// The interface is not looked at, so GlobalShortcuts and ScreenCast both report version 4.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
    if (std::strcmp(name, "AvailableSourceTypes") == 0) return g_variant_new_uint32(1);
    if (std::strcmp(name, "AvailableCursorModes") == 0) return g_variant_new_uint32(3);
    return g_variant_new_uint32(std::strcmp(name, "version") == 0 ? 4 : 1);
}

const GDBusInterfaceVTable kVTable{on_call, on_property, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fake_portal_backend BUS_NAME [--refuse-cast N]\n");
        return 2;
    }
    // Counts only with exactly three arguments after the program's name; otherwise the answer
    // stays 0. Text that is no number also gives 0, which is success.
    if (argc == 4 && std::strcmp(argv[2], "--refuse-cast") == 0) g_cast_answer = guint32(std::atoi(argv[3]));
    g_info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    g_session_info = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
    GError* error = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!g_bus) {
        std::fprintf(stderr, "fake portal: no session bus: %s\n", error->message);
        return 1;
    }
    // The interface list ends with a null pointer. All of them share one object path and are
    // registered before the name is requested, so whoever waits for the name finds them in place.
    for (int i = 0; g_info->interfaces[i]; ++i)
        g_dbus_connection_register_object(g_bus, "/org/freedesktop/portal/desktop", g_info->interfaces[i],
                                          &kVTable, nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The callback also runs when the name cannot be had because another process owns it. Either
    // way the loop ends and the program exits with 0, so the line on stderr is the only sign. The
    // loop is created first because it is the callback's data.
    g_bus_own_name_on_connection(
        g_bus, argv[1], G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar* name, gpointer l) {
            std::fprintf(stderr, "fake portal: lost %s\n", name);
            g_main_loop_quit(static_cast<GMainLoop*>(l));
        },
        loop, nullptr);
    g_main_loop_run(loop);
    return 0;
}
