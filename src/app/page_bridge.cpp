/*
 * Connects the web pages in the program's windows with the application. A page message is parsed,
 * checked for an id and then handled as an event, a question for the file address, a window
 * operation or a command; the result returns as a script carrying the same id. Commands marked for
 * the worker pool reply from a pool thread, the others before on_message returns. Application
 * events take the opposite path and are run as a script in each labelled window that exists.
 */
#include "app/page_bridge.hpp"

#include <array>

#include "app/commands.hpp"
#include "core/log.hpp"
#include "shell/assets.hpp"

namespace marbloft {

namespace {

// The windows that receive application events; a window with another label would get replies but
// no events.
constexpr std::array<const char*, 3> kLabels{"main", "overlay", "picker"};

// The whole list of what follows `window:` in a page's command; an operation missing here is
// refused before the window shell sees it.
constexpr std::array<std::string_view, 19> kPageOperations{
    "close",
    "minimize",
    "toggle_maximize",
    "start_dragging",
    "start_resize_dragging",
    "scale_factor",
    "inner_position",
    "outer_position",
    "inner_size",
    "outer_size",
    "is_maximized",
    "is_visible",
    "is_focused",
    "title",
    "current_monitor",
    "monitor_from_point",
    "dialog_open",
    "dialog_save",
    "dialog_message",
};

std::string js_value(const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string reply_script_for(std::int64_t id, const Result<Json>& result);

// Pool tasks use only the application, which outlives its pool, never the bridge.
void send_reply(App& app, const std::string& label, std::int64_t id, const Result<Json>& result) {
    app.platform.windows->run_script(label, reply_script_for(id, result));
}

}  // namespace

std::string reply_script(std::int64_t id, bool ok, const Json& value) {
    // The && makes the script do nothing in a page that has not defined __marbloft yet. Id 7 with
    // a null result gives window.__marbloft&&window.__marbloft.reply(7,true,null).
    return fmt::format("window.__marbloft&&window.__marbloft.reply({},{},{})", id, ok ? "true" : "false",
                       js_value(value));
}

std::string event_script(const std::string& name, const Json& payload) {
    return fmt::format("window.__marbloft&&window.__marbloft.event({},{})", js_value(Json(name)),
                       js_value(payload));
}

namespace {
std::string reply_script_for(std::int64_t id, const Result<Json>& result) {
    return result ? reply_script(id, true, *result)
                  : reply_script(id, false, Json(result.error().to_string()));
}
}  // namespace

bool page_may_use(std::string_view operation) {
    for (auto op : kPageOperations)
        if (op == operation) return true;
    return false;
}

PageBridge::PageBridge(App& app) : app_(app) {
    WindowShell& windows = *app.platform.windows;
    windows.set_message_handler(
        [this](const std::string& label, const std::string& message) { on_message(label, message); });
    // Holds its own copy of the folder path, so answering a request needs nothing from the bridge.
    windows.set_request_handler([dir = app.state.app_dir](bool files, const std::string& path) {
        return files ? serve_local_file(dir, path) : serve_asset(packed_assets(), path);
    });
    subscription_ = app.events.subscribe([&windows](const std::string& name, const Json& payload) {
        const std::string script = event_script(name, payload);
        for (const char* label : kLabels)
            if (windows.exists(label)) windows.run_script(label, script);
    });
}

PageBridge::~PageBridge() {
    app_.events.unsubscribe(subscription_);
}

void PageBridge::reply(const std::string& label, std::int64_t id, const Result<Json>& result) {
    send_reply(app_, label, id, result);
}

void PageBridge::on_message(const std::string& label, const std::string& message) {
    nlohmann::json m;
    try {
        m = nlohmann::json::parse(message);
    } catch (const nlohmann::json::exception& e) {
        log::app()->warn("a page sent a message that is not JSON: {}", e.what());
        return;
    }
    // Without an id there is nothing to address a reply to, so the message is only logged. From
    // here on each problem goes back to the page as a failed reply.
    if (!m.is_object() || !m.contains("id") || !m["id"].is_number_integer()) {
        log::app()->warn("a page sent a message without an id");
        return;
    }
    const std::int64_t id = m["id"].get<std::int64_t>();
    if (!m.contains("cmd") || !m["cmd"].is_string()) return reply(label, id, fail("missing field `cmd`"));
    const std::string cmd = m["cmd"].get<std::string>();
    if (!first_command_seen_) {
        first_command_seen_ = true;
        log::app()->info("first page command: {} from {}", cmd, label);
    }
    // Missing arguments become null, the same as an explicit null.
    const nlohmann::json args = m.contains("args") ? m["args"] : nlohmann::json(nullptr);

    if (cmd == "event:emit") {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
            return reply(label, id, fail("missing field `event`"));
        app_.events.emit(args["event"].get<std::string>(),
                         Json(args.value("payload", nlohmann::json(nullptr))));
        return reply(label, id, Json(nullptr));
    }
    if (cmd == "file:base") return reply(label, id, file_base_.empty() ? Json(nullptr) : Json(file_base_));
    if (cmd.starts_with("window:")) {
        // Drops the seven characters of the prefix: `window:close` becomes `close`.
        const std::string op = cmd.substr(7);
        if (!page_may_use(op)) return reply(label, id, fail("window operation not permitted: {}", op));
        return reply(label, id,
                     app_.platform.windows->page_operation(
                         label, op, Json(args.is_null() ? nlohmann::json::object() : args)));
    }
    const Command* command = find_command(cmd);
    if (command && command->runs_on == RunsOn::WorkerPool) {
        // A local reference, so that the task captures the application and not `this`. The rest is
        // copied, as the message is gone by the time the task runs. Pool replies can arrive in
        // another order than the requests; the id matches them up.
        App& app = app_;
        app.pool.post(
            [&app, label, id, cmd, args] { send_reply(app, label, id, invoke_command(app, cmd, args)); });
        return;
    }
    // Names that find_command does not know end up here too, so the page still gets a reply.
    reply(label, id, invoke_command(app_, cmd, args));
}

}  // namespace marbloft
