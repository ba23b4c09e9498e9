/*
 * Tests PageBridge against headless windows: a message is posted as if a page had sent it, and the
 * scripts the bridge then runs in the pages are read back and checked. Replies go to the page that
 * asked, while events go to all three pages. The last test calls the script builders directly to
 * check their escaping.
 */
#include "app/page_bridge.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/desktop.hpp"
#include "platform/fake/window_shell.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

// The cast relies on TestApp using the headless window shell. The windows are created in the
// constructor body, after the bridge member has been built.
struct BridgeApp : testing::TestApp {
    HeadlessWindowShell& windows = static_cast<HeadlessWindowShell&>(*app->platform.windows);
    PageBridge bridge{*app};
    BridgeApp() { EXPECT_TRUE(create_windows(*app)); }
    std::vector<std::string> scripts(const std::string& label) { return windows.window(label)->scripts; }
    // Waits (bounded) for a script to arrive in `label`'s page.
    std::string next_script(const std::string& label, std::size_t index) {
        // Some commands reply from another thread, so this polls for up to 500 times 10 ms, about
        // five seconds. If nothing arrives the result is an empty string, which the caller's check
        // then rejects.
        for (int i = 0; i < 500 && scripts(label).size() <= index; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto all = scripts(label);
        return all.size() > index ? all[index] : "";
    }
};

// The arguments of the call a script makes, read back as JSON.
nlohmann::json call_arguments(const std::string& script) {
    // The dot in the search text skips the leading "window.__marbloft&&" guard and finds the call
    // itself. Dropping the final parenthesis turns reply(7,true,null) into [7,true,null]; trailing
    // code would make the parse throw.
    auto open = script.find('(', script.find("__marbloft."));
    return nlohmann::json::parse("[" + script.substr(open + 1, script.size() - open - 2) + "]");
}

TEST(PageBridge, RunsCommandsAndRepliesToThePageThatAsked) {
    BridgeApp t;
    t.windows.post_from_page("overlay", R"({"id":7,"cmd":"get_overlay_aspect","args":{}})");
    EXPECT_EQ(t.next_script("overlay", 0), "window.__marbloft&&window.__marbloft.reply(7,true,null)");
    t.windows.post_from_page("main", R"({"id":8,"cmd":"diagnostics_info"})");  // runs on the pool
    auto reply = call_arguments(t.next_script("main", 0));
    EXPECT_EQ(reply[0], 8);
    EXPECT_EQ(reply[1], true);

    const std::pair<const char*, const char*> refused[] = {
        {R"({"id":9,"cmd":"no_such_command"})", "unknown command: no_such_command"},
        {R"({"id":9,"cmd":"window:set_position","args":{"x":1}})",
         "window operation not permitted: set_position"},
        {R"({"id":9,"cmd":"window:set_ignore_cursor_events"})",
         "window operation not permitted: set_ignore_cursor_events"},
        {R"({"id":9,"cmd":"window:show"})", "window operation not permitted: show"},
        {R"({"id":9,"cmd":"set_overlay_aspect","args":{"ratio":"x"}})",
         "invalid type for `ratio`: expected number"},
    };
    // Counting from the scripts already present keeps an earlier one from passing for a reply.
    // Each message must then add exactly one script, or the later indexes would be off.
    std::size_t n = t.scripts("picker").size();
    for (auto [message, text] : refused) {
        t.windows.post_from_page("picker", message);
        auto args = call_arguments(t.next_script("picker", n++));
        // The text is placed between the quotes unescaped, so the expected messages must not
        // contain quotes or backslashes.
        EXPECT_EQ(args, nlohmann::json::parse(fmt::format(R"([9,false,"{}"])", text))) << message;
    }
}

TEST(PageBridge, PageEventsReachEveryPage) {
    BridgeApp t;
    t.windows.post_from_page(
        "overlay", R"({"id":1,"cmd":"event:emit","args":{"event":"overlay-rect","payload":{"x":1}}})");
    // The sender is in the list too. The event is searched for rather than taken by index, since
    // other scripts may sit beside it, and there is no wait, so delivery has to finish before
    // post_from_page returns.
    for (const char* label : {"main", "overlay", "picker"}) {
        auto all = t.scripts(label);
        EXPECT_NE(std::find(all.begin(), all.end(),
                            R"(window.__marbloft&&window.__marbloft.event("overlay-rect",{"x":1}))"),
                  all.end())
            << label;
    }
}

TEST(PageBridge, EventTextCannotRunAsScript) {
    // Combines a quote that would close the string, a closing script tag, the line separator
    // U+2028 as UTF-8 bytes, and a final backslash that could escape the closing quote.
    const std::string hostile = "\"),alert(1),(\"</script>\xE2\x80\xA8\\";
    const std::string script = event_script("x\");alert(2);//", Json{{"t", hostile}});
    for (unsigned char c : script) EXPECT_LT(c, 0x80);  // ASCII only: no raw line separators
    auto args = call_arguments(script);
    ASSERT_EQ(args.size(), 2u);  // exactly the two values, nothing after them
    EXPECT_EQ(args[0], "x\");alert(2);//");
    EXPECT_EQ(args[1]["t"], hostile);
    // Invalid UTF-8 from a command is replaced, not thrown.
    EXPECT_NO_THROW(reply_script(1, true, Json(std::string("\xFF\xFE"))));
}

}  // namespace
}  // namespace marbloft
