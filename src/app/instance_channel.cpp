/*
 * Takes requests from other processes over a local socket and answers each with JSON. One accept
 * thread starts a thread for each connection within the limit; that thread reads a single request,
 * works out the answer on a further thread and sends signs of life until it is ready. Requests may
 * arrive before the application exists, so they block until serve() supplies it or stop() ends the
 * wait. ask_running_copy is the client's end of the same exchange and skips the signs of life.
 */
#include "app/instance_channel.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <future>

#include "app/commands.hpp"
#include "config/paths.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"

namespace marbloft {

using namespace std::chrono_literals;

namespace {

Json failure(const std::string& text) {
    return Json{{"ok", false}, {"error", text}};
}

Json success(const std::string& output) {
    return Json{{"ok", true}, {"output", output}};
}

// Polls `done` until it holds; false when `limit` passes or the program is stopping first.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                const std::atomic<bool>& stopping, const std::atomic<bool>& shutdown) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the limits, so a change that has already happened counts even
    // when the time is up or the program is closing.
    while (!done()) {
        if (stopping.load() || shutdown.load() || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// True for a paused recording too: the session is still there while the active capture is missing,
// and paused() tests for exactly that pair.
bool recording(App& app) {
    return app.state.session.get() != nullptr;
}
bool paused(App& app) {
    return recording(app) && app.state.active_capture.get() == nullptr;
}

// Start and stop go through the pages as the start and stop shortcuts do, so the main window
// shows what happens; the answer says whether it did.
Result<std::string> toggle_recording(App& app, const std::atomic<bool>& stopping) {
    // Read before the event goes out, because the wait below looks for the opposite of this value.
    const bool was_recording = recording(app);
    app.events.emit("hotkey", Json(was_recording ? "stop" : "start"));
    // Starting may wait for a countdown; stopping joins the recorded pieces.
    const auto limit = was_recording ? 60s : 20s;
    // Success is judged by the session appearing or disappearing, not by the event having been
    // sent.
    if (!wait_until([&] { return recording(app) != was_recording; }, limit, stopping, *app.state.shutdown))
        return fail(was_recording ? "the running Marbloft did not stop recording (see its window)"
                                  : "the running Marbloft did not start recording (see its window for why)");
    return std::string(was_recording ? "recording stopped" : "recording started");
}

Result<std::string> pause_recording(App& app, const std::atomic<bool>& stopping) {
    if (!recording(app)) return fail("the running Marbloft is not recording");
    const bool was_paused = paused(app);
    app.events.emit("hotkey", Json("pause"));
    // The wait also ends when the recording itself ends, as nothing is left to pause or resume;
    // the second test of recording() turns that case into a failure.
    if (!wait_until([&] { return !recording(app) || paused(app) != was_paused; }, 10s, stopping,
                    *app.state.shutdown) ||
        !recording(app))
        return fail(was_paused ? "the running Marbloft did not resume recording (see its window)"
                               : "the running Marbloft did not pause recording (see its window)");
    return std::string(was_paused ? "recording resumed" : "recording paused");
}

Json from(Result<std::string> r) {
    return r ? success(*r) : failure(r.error().to_string());
}

}  // namespace

Result<> write_frame(LocalConnection& c, std::string_view body, Millis timeout) {
    std::string frame(4, '\0');
    const auto n = static_cast<std::uint32_t>(body.size());
    // The highest byte goes first: a body of 300 bytes gets the head 0, 0, 1, 44, since 300 >> 8
    // is 1 and 300 & 0xFF is 44.
    for (int i = 0; i < 4; ++i)
        frame[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
    frame += body;
    return c.write_all(frame.data(), frame.size(), timeout);
}

Result<nlohmann::json> read_frame(LocalConnection& c, std::size_t max_bytes, Millis timeout) {
    std::array<unsigned char, 4> head{};
    MB_TRY_VOID(c.read_exact(head.data(), head.size(), timeout));
    std::size_t n = 0;
    // Undoes the shifts of write_frame: 0, 0, 1, 44 becomes 1 * 256 + 44 = 300.
    for (unsigned char b : head) n = (n << 8) | b;
    // Four bytes can announce almost 4 GiB, so the limit is applied before the body's buffer is
    // allocated.
    if (n > max_bytes) return fail("a message of {} bytes is over the limit of {} bytes", n, max_bytes);
    std::string body(n, '\0');
    MB_TRY_VOID(c.read_exact(body.data(), n, timeout));
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return fail("the message is not JSON: {}", e.what());
    }
}

Result<std::unique_ptr<InstanceServer>> InstanceServer::listen(const std::filesystem::path& app_dir) {
    std::unique_ptr<InstanceServer> server(new InstanceServer());
    server->listener_ = MB_TRY(
        context(LocalListener::listen(paths::instance_socket(app_dir)), "listening for the command line"));
    // The thread keeps a plain pointer to the server. The object stays at its heap address when
    // the unique_ptr moves to the caller, and the destructor joins the thread before the members
    // go.
    server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
    return server;
}

InstanceServer::~InstanceServer() {
    stop();
}

void InstanceServer::serve(App& app, bool shows_windows) {
    {
        std::lock_guard lock(mutex_);
        app_ = &app;
        shows_windows_ = shows_windows;
    }
    ready_.notify_all();
}

// The accept thread is joined before reap(true), because connections_ has no lock and belongs to
// that thread while it runs. The remaining connection threads are then joined, so this can take as
// long as the slowest command in progress. The destructor calls it again after an explicit stop(),
// hence the joinable() test.
void InstanceServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex although it is atomic: otherwise a request could test the flag, miss
        // the notification and then sleep for good.
        stopping_ = true;
    }
    ready_.notify_all();
    listener_.wake();
    if (acceptor_.joinable()) acceptor_.join();
    reap(true);
    listener_.close();
}

// Joins finished connections, or with `all` waits for the others too. `done` is set as a thread's
// last step, so joining a finished one hardly blocks the accept loop.
void InstanceServer::reap(bool all) {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (all || it->done->load()) {
            it->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void InstanceServer::accept_loop() {
    while (!stopping_.load()) {
        auto next = listener_.accept(500ms);
        // Runs after each accept, timed out or not, so finished threads are collected during quiet
        // times and do not count towards the limit below.
        reap(false);
        if (!next) {
            log::app()->warn("command-line channel: {}", next.error().to_string());
            // Keeps a listener that fails at once from spinning the loop and flooding the log.
            std::this_thread::sleep_for(200ms);
            continue;
        }
        // No client came within the 500 ms; going round again lets the loop notice stopping_.
        if (!*next) continue;
        if (connections_.size() >= instance_limits::max_connections) {
            (void)write_frame(
                **next, json_text(failure("the running Marbloft is busy answering other requests")), 200ms);
            continue;
        }
        // Shared by the thread and its list entry, so the flag outlives whichever of them lets go
        // first.
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back(Connection{std::thread([this, done, c = std::move(**next)]() mutable {
                                              handle(std::move(c));
                                              done->store(true);
                                          }),
                                          done});
    }
}

void InstanceServer::handle(LocalConnection c) {
    auto request = read_frame(c, instance_limits::max_request_bytes, instance_limits::request_timeout);
    if (!request) {
        (void)write_frame(c, json_text(failure("unreadable request: " + request.error().to_string())), 200ms);
        return;
    }
    // The work runs beside the connection, which tells the client it is alive meanwhile (also
    // while the copy is still starting).
    std::promise<Json> answered;
    auto answer_ready = answered.get_future();
    // Borrows `request` and `answered` from this stack frame, so the join below has to happen
    // before the function returns.
    std::thread work([&] { answered.set_value(answer(*request)); });
    bool peer_there = true;
    // Each heartbeat without an answer sends one frame. Once a write fails no more are sent, but
    // the loop still waits: a client that leaves does not cancel its command.
    while (answer_ready.wait_for(instance_limits::heartbeat) != std::future_status::ready)
        if (peer_there) peer_there = write_frame(c, R"({"working":true})", 2000ms).has_value();
    work.join();
    if (peer_there) (void)write_frame(c, json_text(answer_ready.get()), 5000ms);
}

Json InstanceServer::answer(const nlohmann::json& request) {
    {
        std::unique_lock lock(mutex_);
        // Woken by serve() or stop(). app_ is set once, so it can be used after the lock is
        // released.
        ready_.wait(lock, [&] { return app_ != nullptr || stopping_.load(); });
    }
    // Tested before app_ is used, because stop() may have ended the wait while app_ is still null.
    if (stopping_.load()) return failure("the running Marbloft is closing");
    App& app = *app_;
    const std::atomic<bool>& stopping = stopping_;
    try {
        if (!request.is_object() || !request.contains("request") || !request["request"].is_string())
            return failure("the request names no `request`");
        const std::string kind = request["request"].get<std::string>();
        if (kind == "invoke") {
            if (!request.contains("command") || !request["command"].is_string())
                return failure("the request names no `command`");
            const nlohmann::json args = request.value("args", nlohmann::json(nullptr));
            auto result = invoke_command(app, request["command"].get<std::string>(), args);
            return result ? success(json_text(*result)) : failure(result.error().to_string());
        }
        if (kind == "raise") {
            WindowShell* windows = app.platform.windows.get();
            if (!shows_windows_ || !windows || !windows->exists("main"))
                return failure("Marbloft is already open from this folder without a window.");
            if (auto shown = windows->show("main"); !shown) return failure(shown.error().to_string());
            if (auto focused = windows->focus("main"); !focused) return failure(focused.error().to_string());
            return success("");
        }
        if (kind == "toggle") return from(toggle_recording(app, stopping));
        if (kind == "pause") return from(pause_recording(app, stopping));
        return failure("unknown request: " + kind);
    } catch (const std::exception& e) {
        return failure(std::string("the request failed: ") + e.what());
    }
}

Result<std::optional<nlohmann::json>> ask_running_copy(const std::filesystem::path& app_dir,
                                                       const nlohmann::json& request) {
    auto connected =
        MB_TRY(context(connect_local(paths::instance_socket(app_dir), instance_limits::request_timeout),
                       "reaching the running Marbloft"));
    // An empty optional means that no copy listens, which the caller can tell apart from an error
    // while talking to one.
    if (!connected) return std::optional<nlohmann::json>{};
    LocalConnection& c = *connected;
    MB_TRY_VOID(context(write_frame(c, json_text(request), instance_limits::request_timeout),
                        "sending to the running Marbloft"));
    for (;;) {
        auto frame =
            MB_TRY(context(read_frame(c, instance_limits::max_answer_bytes, instance_limits::answer_silence),
                           "waiting for the running Marbloft"));
        // Each sign of life starts a new wait of answer_silence, so a command may run far longer
        // than those ten seconds as long as the frames keep coming.
        if (frame.is_object() && frame.contains("working") && frame["working"] == true) continue;
        return std::optional<nlohmann::json>(std::move(frame));
    }
}

}  // namespace marbloft
