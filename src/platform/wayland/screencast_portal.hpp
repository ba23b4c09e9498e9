// The desktop portal's ScreenCast interface over D-Bus: a session in which the user (or a saved
// permission) chooses what is shared, and the PipeWire remote that carries it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/rect.hpp"

namespace marbloft::wayland {

struct CastRequest {
    bool cursor = true;
    // From an earlier session's answer: the desktop may then skip its dialog.
    std::string restore_token;
};

// What the desktop shares: one PipeWire node and where it lies on the desktop (in the desktop's
// logical coordinates; zero where the desktop does not say).
struct CastStream {
    std::uint32_t node = 0;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool window = false;
};

struct CastSession {
    std::string session_handle;
    CastStream stream;
    std::string restore_token;  // empty when the desktop gives none
    int pipewire_fd = -1;       // owned by the receiver
};

class ScreenCastPortal {
  public:
    // Connects to the session bus; fails when there is none.
    static Result<std::unique_ptr<ScreenCastPortal>> connect();
    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // CreateSession, SelectSources, Start (where the desktop may ask the user), OpenPipeWireRemote.
    // Gives up when `cancel` becomes true. A refusal in the dialog is an error with its reason.
    Result<CastSession> start(const CastRequest& request, const std::atomic<bool>& cancel);
    // Ends a session (Session.Close); nothing happens for an empty handle.
    void close(const std::string& session_handle);

    struct Impl;

  private:
    explicit ScreenCastPortal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace marbloft::wayland
