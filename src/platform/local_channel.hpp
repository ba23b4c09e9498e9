// A byte channel between processes of the same user on this machine, found by a path in the
// application folder: a Unix domain socket on POSIX systems, a named pipe on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/error.hpp"

namespace marbloft {

using Millis = std::chrono::milliseconds;

// One end of an open channel. Reads and writes give up after the time they are given, so a peer
// that stops taking part can never hold the caller.
class LocalConnection {
  public:
    LocalConnection() = default;
    explicit LocalConnection(std::intptr_t handle) : handle_(handle) {}
    LocalConnection(LocalConnection&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
    LocalConnection& operator=(LocalConnection&& other) noexcept;
    LocalConnection(const LocalConnection&) = delete;
    LocalConnection& operator=(const LocalConnection&) = delete;
    ~LocalConnection() { close(); }

    // Exactly `size` bytes, each part within `timeout`. Fails when the peer closes first or
    // stays silent.
    Result<> read_exact(void* data, std::size_t size, Millis timeout);
    // All of `size` bytes, each part within `timeout`. A peer that has gone is an error, never a
    // signal that ends this program.
    Result<> write_all(const void* data, std::size_t size, Millis timeout);
    void close();

  private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

// The listening end, owned by the copy of the program that holds the folder's instance lock.
class LocalListener {
  public:
    // Listens at `path`, replacing what a copy that was killed left there. Only processes of
    // this user may connect.
    static Result<LocalListener> listen(const std::filesystem::path& path);

    LocalListener() = default;
    LocalListener(LocalListener&& other) noexcept;
    LocalListener& operator=(LocalListener&& other) noexcept;
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;
    // Stops listening and removes the path.
    ~LocalListener() { close(); }

    // The next peer of this user (peers of other users are turned away); nothing once wake()
    // was called, or when nobody came within `timeout`.
    Result<std::optional<LocalConnection>> accept(Millis timeout);
    // Ends a wait in accept() from another thread; later calls return nothing at once.
    void wake();
    void close();

  private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
    std::intptr_t wake_read_ = kNone;
    std::intptr_t wake_write_ = kNone;
    std::filesystem::path path_;
};

// Connects to the listener at `path`. Nothing when no program listens there (no path, or one
// left by a copy that has gone); an error when something is there that may not be trusted (a
// file of another user) or the system refuses.
Result<std::optional<LocalConnection>> connect_local(const std::filesystem::path& path, Millis timeout);

}  // namespace marbloft
