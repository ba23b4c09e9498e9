// Which desktop this Linux program runs on, chosen at start: an X11 session gets the X11
// services, a Wayland session the portal and PipeWire ones; windows are GTK's on both.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>
#include <string_view>

#include "platform/linux-x11/capture_backends.hpp"
#include "platform/linux-x11/gtk_window_shell.hpp"
#include "platform/linux-x11/x11_services.hpp"
#include "platform/platform.hpp"
#include "platform/wayland/wayland_services.hpp"

namespace marbloft {

namespace {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The kind of the display GTK opened, once init_window_system succeeded.
std::optional<DesktopKind> g_window_system;

std::optional<DesktopKind> opened_kind() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    if (GDK_IS_X11_DISPLAY(display)) return DesktopKind::X11;
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) return DesktopKind::Wayland;
#endif
    return std::nullopt;
}

}  // namespace

Result<DesktopSession> desktop_session() {
    const auto wayland = env_text("WAYLAND_DISPLAY");
    const auto x11 = env_text("DISPLAY");
    // A Wayland session usually also offers its X11 compatibility display; the screen of
    // Wayland programs can only be read through the portal there.
    if (wayland && (!x11 || env_text("XDG_SESSION_TYPE") == "wayland"))
        return DesktopSession{DesktopKind::Wayland, *wayland};
    if (x11) return DesktopSession{DesktopKind::X11, *x11};
    if (const auto type = env_text("XDG_SESSION_TYPE");
        type && *type != "tty" && *type != "unspecified" && *type != "wayland" && *type != "x11")
        return fail(
            "this is a {} session, which Marbloft cannot record (it records X11 and Wayland desktops)",
            *type);
    return fail("no graphical desktop: neither WAYLAND_DISPLAY nor DISPLAY is set");
}

std::string describe(const DesktopSession& session) {
    return fmt::format("{} display {}", session.kind == DesktopKind::Wayland ? "Wayland" : "X",
                       session.display);
}

bool init_window_system() {
    XInitThreads();  // the program's X connections are used from several threads
    // GTK opens the session's own kind of display first.
    if (auto session = desktop_session(); session && session->kind == DesktopKind::Wayland)
        gdk_set_allowed_backends("wayland,x11");
    else
        gdk_set_allowed_backends("x11,wayland");
    if (!gtk_init_check(nullptr, nullptr)) return false;
    g_window_system = opened_kind();
    // Without direct rendering (virtual or remote displays) WebKit's buffer-sharing renderer
    // draws nothing; use its plain one there.
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display) && !std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) {
        int opcode = 0, event = 0, error = 0;
        if (!XQueryExtension(gdk_x11_display_get_xdisplay(display), "DRI3", &opcode, &event, &error))
            ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    }
    return true;
}

Platform make_native_platform(bool with_windows) {
    Platform p;
    p.desktop = make_linux_desktop_shell();
    std::optional<DesktopKind> kind = with_windows ? g_window_system : std::nullopt;
    if (!kind)
        if (auto session = desktop_session()) kind = session->kind;
    // The sound server is the same on both: PulseAudio, or PipeWire's PulseAudio service.
    p.audio = make_pulse_loopback();
    if (kind == DesktopKind::Wayland) {
        // No global pointer, no list of other programs' windows: those capabilities stay empty.
        // The desktop chooses what is recorded, and binds shortcuts where its portal can.
        p.displays = make_wayland_displays();
        p.hotkeys = make_portal_shortcuts();
        p.desktop_capture = make_screen_cast_source(p.displays.get());
    } else {
        if (auto hotkeys = make_x11_hotkeys()) p.hotkeys = std::move(*hotkeys);
        p.displays = make_x11_displays();
        p.frames = make_x11_frame_source();
        p.input = make_x11_input();
        p.keyboard = make_x11_keyboard();
        p.top_level = make_x11_top_level_windows();
    }
    if (with_windows) {
        p.windows = make_gtk_window_shell(*p.displays);
        p.clipboard = make_gtk_clipboard();
    }
    return p;
}

}  // namespace marbloft
