// The monitors of a Wayland desktop, read from the compositor's wl_output globals on a short
// connection of their own.
#include <wayland-client.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/wayland/wayland_services.hpp"

namespace marbloft {

namespace {

// Opens a connection, lets libwayland fill a list of outputs through callbacks, and turns that
// list into monitors before disconnecting. The registry callback binds the outputs as the
// compositor announces them, and the output callbacks store their properties by way of the data
// pointer. Callbacks run only inside the two roundtrips, so the list can live on the stack of the
// one call that uses it.
struct Output {
    wl_output* proxy = nullptr;
    std::string name;
    std::int32_t x = 0, y = 0;
    std::int32_t width = 0, height = 0;  // current mode, device pixels
    std::int32_t refresh_mhz = 0;
    std::int32_t scale = 1;
};

// Holds outputs by pointer because libwayland keeps their addresses as listener data; growth of
// the vector must not move them.
struct Registry {
    std::vector<std::unique_ptr<Output>> outputs;
};

void on_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                 std::int32_t, const char*, const char*, std::int32_t) {
    auto* o = static_cast<Output*>(data);
    o->x = x;
    o->y = y;
}
void on_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
             std::int32_t refresh) {
    // A compositor may list several modes; without this test the last one sent would win.
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    auto* o = static_cast<Output*>(data);
    o->width = width;
    o->height = height;
    o->refresh_mhz = refresh;
}
// Must exist though it does nothing: libwayland aborts on an event whose listener entry is null.
// The roundtrip already marks the end of the properties.
void on_done(void*, wl_output*) {}
void on_scale(void* data, wl_output*, std::int32_t factor) {
    static_cast<Output*>(data)->scale = factor > 0 ? factor : 1;
}
// Copies the text, which libwayland owns only for the length of the callback.
void on_name(void* data, wl_output*, const char* name) {
    static_cast<Output*>(data)->name = name ? name : "";
}
void on_description(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener{on_geometry, on_mode, on_done, on_scale, on_name, on_description};

void on_global(void* data, wl_registry* registry, std::uint32_t id, const char* interface,
               std::uint32_t version) {
    if (std::string_view(interface) != wl_output_interface.name) return;
    auto* r = static_cast<Registry*>(data);
    auto o = std::make_unique<Output>();
    // Version 4 is the newest this listener covers. Below 4 the compositor sends no name, and
    // below 2 no scale, so the defaults in Output stay.
    o->proxy =
        static_cast<wl_output*>(wl_registry_bind(registry, id, &wl_output_interface, std::min(version, 4u)));
    wl_output_add_listener(o->proxy, &kOutputListener, o.get());
    r->outputs.push_back(std::move(o));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener{on_global, on_global_remove};

class WaylandDisplays final : public Displays {
  public:
    Result<std::vector<Monitor>> monitors() override {
        wl_display* display = wl_display_connect(nullptr);
        if (!display)
            return fail("cannot connect to the Wayland display {}",
                        wayland_display_name().value_or("(WAYLAND_DISPLAY is not set)"));
        Registry r;
        wl_registry* registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &kRegistryListener, &r);
        wl_display_roundtrip(display);  // the globals
        wl_display_roundtrip(display);  // the outputs' properties
        std::vector<Monitor> out;
        for (std::size_t i = 0; i < r.outputs.size(); ++i) {
            const Output& o = *r.outputs[i];
            Monitor m;
            // Unnamed outputs are numbered from 1 in the order announced: the first becomes
            // "output-1".
            m.name = o.name.empty() ? fmt::format("output-{}", i + 1) : o.name;
            // Outputs are placed in logical units; their modes are in device pixels.
            m.bounds = {o.x * o.scale, o.y * o.scale, std::uint32_t(std::max(o.width, 0)),
                        std::uint32_t(std::max(o.height, 0))};
            m.work_area = m.bounds;
            // Millihertz to hertz: 59940 gives 59.94.
            m.refresh_hz = o.refresh_mhz / 1000.0;
            m.scale = o.scale;
            out.push_back(std::move(m));
        }
        // Proxies go before the connection they belong to.
        for (auto& o : r.outputs) wl_output_destroy(o->proxy);
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        if (out.empty()) return fail("the Wayland compositor reports no monitor");
        // wl_output marks no primary, so the monitor at or nearest the desktop's origin takes that
        // role. The match is by address, which needs the finished vector: a later push_back could
        // move its elements.
        if (const Monitor* p = monitor_from_point(out, 0, 0, MonitorDefault::Nearest))
            for (auto& m : out) m.primary = &m == p;
        return out;
    }
};

}  // namespace

// An empty variable counts as not set.
std::optional<std::string> wayland_display_name() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name && *name) return std::string(name);
    return std::nullopt;
}

std::unique_ptr<Displays> make_wayland_displays() {
    return std::make_unique<WaylandDisplays>();
}

}  // namespace marbloft
