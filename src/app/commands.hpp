// The single table of every command the pages, the CLI and the HTTP bridge can call.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "state/app_state.hpp"

namespace marbloft {

enum class RunsOn { EventLoop, WorkerPool };

struct Command {
    std::string_view name;
    RunsOn runs_on;
    // Decodes the arguments (failing on a missing or mistyped one), then runs the command.
    Result<Json> (*run)(App& app, const nlohmann::json& args);
};

const Command* find_command(std::string_view name);

// Runs a command on the calling thread. Unknown names, arguments that are not a JSON object
// and exceptions escaping a command all come back as error texts.
Result<Json> invoke_command(App& app, std::string_view name, const nlohmann::json& args);

}  // namespace marbloft
