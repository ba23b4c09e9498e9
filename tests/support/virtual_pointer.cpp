// A pointer for tests on a wlroots desktop whose seat has none (headless sway): a virtual pointer
// device made through the compositor's zwlr_virtual_pointer_manager_v1, driven by lines on the
// standard input, each answered by one line on the standard output once the compositor has
// handled it:
//   move X Y         the pointer to (X, Y) in desktop (layout) pixels
//   press / release  the left button
//   click            press and release
// It starts by printing "ready WIDTHxHEIGHT" (the desktop's size). Exits 3 after printing
// "unsupported: REASON" where the compositor offers no virtual pointers, 1 on other failures.
//
// Debian ships no description of this protocol to generate code from, so its two interfaces are
// declared here from the protocol's documentation (version 1).
#include <wayland-client.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Requests of zwlr_virtual_pointer_v1, in the protocol's order (the opcodes).
enum PointerRequest : std::uint32_t {
    kMotion,
    kMotionAbsolute,
    kButton,
    kAxis,
    kFrame,
    kAxisSource,
    kAxisStop,
    kAxisDiscrete,
    kPointerDestroy,
};
// Requests of zwlr_virtual_pointer_manager_v1.
enum ManagerRequest : std::uint32_t { kCreateVirtualPointer, kManagerDestroy };

const wl_interface* no_types[5] = {};
extern const wl_interface virtual_pointer_interface;
const wl_interface* create_types[2] = {&wl_seat_interface, &virtual_pointer_interface};

const wl_message pointer_requests[] = {
    {"motion", "uff", no_types},   {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},   {"axis", "uuf", no_types},
    {"frame", "", no_types},       {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types}, {"axis_discrete", "uufi", no_types},
    {"destroy", "", no_types},
};
const wl_message manager_requests[] = {
    {"create_virtual_pointer", "?on", create_types},
    {"destroy", "", no_types},
};

extern const wl_interface virtual_pointer_interface = {"zwlr_virtual_pointer_v1", 1, 9,
                                                       pointer_requests,          0, nullptr};
const wl_interface manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, manager_requests, 0, nullptr};

constexpr std::uint32_t kLeftButton = 0x110;  // BTN_LEFT of linux/input-event-codes.h
constexpr std::uint32_t kPressed = 1, kReleased = 0;

struct Output {
    wl_output* proxy = nullptr;
    std::int32_t x = 0, y = 0, width = 0, height = 0, scale = 1;
};

struct Globals {
    wl_proxy* manager = nullptr;
    std::vector<Output*> outputs;
};

void on_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                 std::int32_t, const char*, const char*, std::int32_t) {
    auto* o = static_cast<Output*>(data);
    o->x = x;
    o->y = y;
}
void on_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
             std::int32_t) {
    auto* o = static_cast<Output*>(data);
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        o->width = width;
        o->height = height;
    }
}
void on_done(void*, wl_output*) {}
void on_scale(void* data, wl_output*, std::int32_t factor) {
    static_cast<Output*>(data)->scale = std::max(1, factor);
}
const wl_output_listener output_listener = {on_geometry, on_mode, on_done, on_scale, nullptr, nullptr};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, manager_interface.name) == 0) {
        g->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &manager_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto* o = new Output;
        o->proxy = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
        wl_output_add_listener(o->proxy, &output_listener, o);
        g->outputs.push_back(o);
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registry_listener = {on_global, on_global_remove};

std::uint32_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

int fail(const std::string& why) {
    std::printf("error: %s\n", why.c_str());
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return fail("cannot connect to the Wayland display (WAYLAND_DISPLAY)");
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &globals);
    // The globals, then the outputs' first description.
    if (wl_display_roundtrip(display) < 0 || wl_display_roundtrip(display) < 0)
        return fail("the compositor closed the connection");
    if (!globals.manager) {
        std::printf("unsupported: the compositor does not offer %s\n", manager_interface.name);
        std::fflush(stdout);
        return 3;
    }
    // Absolute positions are a fraction of the box around all outputs, in logical pixels.
    std::int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (const Output* o : globals.outputs) {
        left = std::min(left, o->x);
        top = std::min(top, o->y);
        right = std::max(right, o->x + o->width / o->scale);
        bottom = std::max(bottom, o->y + o->height / o->scale);
    }
    if (globals.outputs.empty() || right <= left || bottom <= top)
        return fail("the compositor has no output");
    const auto width = static_cast<std::uint32_t>(right - left),
               height = static_cast<std::uint32_t>(bottom - top);

    wl_proxy* pointer = wl_proxy_marshal_flags(globals.manager, kCreateVirtualPointer,
                                               &virtual_pointer_interface, 1, 0, nullptr, nullptr);
    if (!pointer || wl_display_roundtrip(display) < 0) return fail("the virtual pointer was refused");
    std::printf("ready %ux%u\n", width, height);
    std::fflush(stdout);

    const auto button = [&](std::uint32_t state) {
        wl_proxy_marshal_flags(pointer, kButton, nullptr, 1, 0, now_ms(), kLeftButton, state);
        wl_proxy_marshal_flags(pointer, kFrame, nullptr, 1, 0);
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "move") {
            std::int64_t x = 0, y = 0;
            if (!(words >> x >> y) || x < left || x >= right || y < top || y >= bottom) {
                std::printf("error: no point of the desktop: %s\n", line.c_str());
                std::fflush(stdout);
                continue;
            }
            wl_proxy_marshal_flags(pointer, kMotionAbsolute, nullptr, 1, 0, now_ms(),
                                   static_cast<std::uint32_t>(x - left), static_cast<std::uint32_t>(y - top),
                                   width, height);
            wl_proxy_marshal_flags(pointer, kFrame, nullptr, 1, 0);
        } else if (command == "press") {
            button(kPressed);
        } else if (command == "release") {
            button(kReleased);
        } else if (command == "click") {
            button(kPressed);
            button(kReleased);
        } else {
            std::printf("error: unknown command: %s\n", line.c_str());
            std::fflush(stdout);
            continue;
        }
        if (wl_display_roundtrip(display) < 0) return fail("the compositor closed the connection");
        std::printf("ok\n");
        std::fflush(stdout);
    }
    wl_proxy_marshal_flags(pointer, kPointerDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    wl_proxy_marshal_flags(globals.manager, kManagerDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    for (Output* o : globals.outputs) {
        wl_output_destroy(o->proxy);
        delete o;
    }
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
