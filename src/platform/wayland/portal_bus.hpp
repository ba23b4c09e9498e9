// The desktop portal (xdg-desktop-portal) on the session bus: a connection of the program's
// own, and the portal's way of answering a call later through a Request object.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace marbloft::wayland {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObject = "/org/freedesktop/portal/desktop";

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The text of a GError, without the D-Bus error name GDBus puts in front; frees it.
std::string take_error(GError* error);
// A token for a request or session object, unique within this process.
std::string fresh_token();

// A Request's answer: 0 granted, 1 cancelled by the user, 2 ended otherwise.
struct PortalAnswer {
    std::uint32_t code = 2;
    VariantPtr results;  // a{sv}, never null
};

class PortalBus {
  public:
    // A connection of its own: its signals are not delivered to the window toolkit's loop.
    static Result<std::unique_ptr<PortalBus>> connect();
    ~PortalBus();
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    GDBusConnection* connection() const { return bus_; }
    // A property of one of the portal's interfaces; fails where the portal or the interface is
    // missing.
    Result<VariantPtr> property(const char* interface, const char* name);
    // Calls a method that answers through a Request object and waits for its Response (or for
    // `cancel`, which closes the request). The subscription is made before the call, so an
    // answer given at once is not missed. `arguments` builds the call's arguments around the
    // options (which get the handle token). With a `limit`, waits at most that long.
    Result<PortalAnswer> request(const char* interface, const char* method,
                                 const std::function<GVariant*(GVariantBuilder* options)>& arguments,
                                 GVariantBuilder* options, const std::atomic<bool>& cancel,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds(0));
    // Ends a session (Session.Close); nothing happens for an empty handle.
    void close_session(const std::string& handle);

  private:
    PortalBus(GDBusConnection* bus, std::string sender) : bus_(bus), sender_(std::move(sender)) {}
    GDBusConnection* bus_;
    std::string sender_;  // the unique name as the portal writes it in request paths
};

}  // namespace marbloft::wayland
