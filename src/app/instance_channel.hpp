// The running copy's door for the command line. The copy that holds the folder's instance lock
// (the desktop program, `serve`) listens on a local channel in temp/; `invoke`, `toggle`, `pause`
// and a second desktop launch hand their request to it instead of refusing to start.
//
// Every message is one frame: four bytes of length (big-endian), then that many bytes of JSON.
// Requests:  {"request":"invoke","command":<name>,"args":<object or null>}
//            {"request":"raise"}   {"request":"toggle"}   {"request":"pause"}
// Answers:   {"ok":true,"output":<text to print>}  or  {"ok":false,"error":<text>}
// While a request runs, the copy sends {"working":true} every second, so a client can tell a
// long export from a copy that stopped answering.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/local_channel.hpp"
#include "state/app_state.hpp"

namespace marbloft {

namespace instance_limits {
inline constexpr std::size_t max_request_bytes = 4 * 1024 * 1024;
inline constexpr std::size_t max_answer_bytes = 64 * 1024 * 1024;
// A client has this long to send its request once connected, and any frame in full.
inline constexpr Millis request_timeout{2000};
inline constexpr Millis heartbeat{1000};
// A client gives the copy up after this long without a frame.
inline constexpr Millis answer_silence{10000};
// A copy found holding the folder without listening yet is asked again for this long (it starts
// listening right after it takes the folder; one that never does is busy with a terminal task).
inline constexpr Millis starting_copy{2000};
// Connections served at once; one more is told the copy is busy.
inline constexpr std::size_t max_connections = 8;
}  // namespace instance_limits

// One frame holding `body` (JSON text).
Result<> write_frame(LocalConnection& c, std::string_view body, Millis timeout);
// One frame of at most `max_bytes`, parsed as JSON.
Result<nlohmann::json> read_frame(LocalConnection& c, std::size_t max_bytes, Millis timeout);

// The listening side, run by the copy that holds the instance lock. It listens from the moment
// the lock is taken, so a command sent while the copy is still starting (its windows take a
// while) waits for it instead of finding the folder held and nobody answering.
class InstanceServer {
  public:
    // Listens at temp/instance.sock of `app_dir` and takes connections on threads of its own
    // until stop(); their requests wait (the client hearing that the copy works) until serve().
    static Result<std::unique_ptr<InstanceServer>> listen(const std::filesystem::path& app_dir);
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Answers requests from `app` from now on, those that waited first. `shows_windows`: the
    // desktop program, whose main window a second launch brings forward.
    void serve(App& app, bool shows_windows);
    // Stops taking connections and waits for the requests being answered; those still waiting
    // for serve() are told the copy is closing.
    void stop();

  private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    InstanceServer() = default;
    void accept_loop();
    void handle(LocalConnection connection);
    // The answer to one request (what a connection gets as its last frame).
    Json answer(const nlohmann::json& request);
    void reap(bool all);

    LocalListener listener_;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::list<Connection> connections_;  // the accept thread's, and stop()'s once it has ended
    // Set once by serve(); the requests wait on `ready_` until then.
    std::mutex mutex_;
    std::condition_variable ready_;
    App* app_ = nullptr;
    bool shows_windows_ = false;
};

// Hands `request` to the copy running from `app_dir` and returns its answer; nothing when no
// copy listens there.
Result<std::optional<nlohmann::json>> ask_running_copy(const std::filesystem::path& app_dir,
                                                       const nlohmann::json& request);

}  // namespace marbloft
