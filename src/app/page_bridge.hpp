// The pages' bridge inside the desktop program: messages {id, cmd, args} from a page become
// commands, event emissions or window operations; replies and events go back as scripts.
#pragma once

#include <string>
#include <string_view>

#include "state/app_state.hpp"

namespace marbloft {

// Script text that hands a reply or an event to the page. Every value is written as ASCII-only
// JSON, so no text from a command or a page can end the call and run as script.
std::string reply_script(std::int64_t id, bool ok, const Json& value);
std::string event_script(const std::string& name, const Json& payload);

// The window operations a page may ask for. Setting position, size, visibility, focus or
// passthrough is not among them: pages ask native commands for those.
bool page_may_use(std::string_view operation);

class PageBridge {
  public:
    // Connects the window shell's page messages and requests to the commands, the page assets
    // and the application folder, and every event to every page.
    explicit PageBridge(App& app);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    void on_message(const std::string& label, const std::string& message);
    // Where pages load local files from (see HttpBridge::file_base); pages ask with `file:base`.
    void set_file_base(std::string base) { file_base_ = std::move(base); }

  private:
    void reply(const std::string& label, std::int64_t id, const Result<Json>& result);

    App& app_;
    bool first_command_seen_ = false;  // messages arrive on the main loop only
    int subscription_ = 0;
    std::string file_base_;
};

}  // namespace marbloft
