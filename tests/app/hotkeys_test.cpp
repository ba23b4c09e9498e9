/*
 * Checks shortcuts from their text form to the events they cause. Texts are parsed into one
 * canonical form, install_hotkeys registers those in the current configuration, and a press on the
 * test registry must then arrive in the recorded event list. Saving a configuration swaps
 * registrations as a unit: one failed shortcut keeps the old configuration and its working keys.
 */
#include "app/hotkeys.hpp"

#include <gtest/gtest.h>

#include "app/config_commands.hpp"
#include "app/startup.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

using testing::TestApp;

TEST(Shortcut, ParsesEveryTextThePageComposes) {
    // Modifiers come out in the order Ctrl, Alt, Shift, Meta whatever order they were typed in,
    // and aliases such as Control, Super, Up and KeyA are replaced. In "Ctrl++" the second plus is
    // the key itself.
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+Shift+R", "Ctrl+Shift+R"},
        {"ctrl+shift+r", "Ctrl+Shift+R"},
        {"Shift+Ctrl+R", "Ctrl+Shift+R"},
        {"Ctrl+Alt+Shift+Meta+F9", "Ctrl+Alt+Shift+Meta+F9"},
        {"F9", "F9"},
        {"Alt+Space", "Alt+Space"},
        {"Ctrl+ArrowUp", "Ctrl+ArrowUp"},
        {"Ctrl+Up", "Ctrl+ArrowUp"},
        {"Ctrl+1", "Ctrl+1"},
        {"Ctrl+/", "Ctrl+/"},
        {"Ctrl++", "Ctrl++"},
        {"Control+Escape", "Ctrl+Escape"},
        {"Super+PageDown", "Meta+PageDown"},
        {"Ctrl+F24", "Ctrl+F24"},
        {"Ctrl+KeyA", "Ctrl+A"},
        {"Alt+Numpad5", "Alt+Numpad5"},
    };
    for (auto [text, canonical] : cases) {
        auto s = parse_shortcut(text);
        ASSERT_TRUE(s) << text;
        EXPECT_EQ(s->text(), canonical) << text;
    }
    // Refused are texts with no key, two keys, an unknown modifier or key name, F25 (F24 is
    // accepted above) and a non-ASCII letter.
    for (const char* bad : {"", "Ctrl+", "Ctrl+Shift", "Ctrl++R", "Hyper+R", "Ctrl+F25", "Ctrl+Bogus", "+R",
                            "Ctrl+A+B", "Ctrl+\xc3\xa9"})
        EXPECT_FALSE(parse_shortcut(bad)) << bad;
}

TEST(Hotkeys, PressEmitsOnceAndStartWinsOverPause) {
    Config c;
    c.hotkeys = {"Ctrl+Shift+R", "Ctrl+Shift+S", "Ctrl+Shift+R",
                 "F6"};  // start == pause, as a hand-edited file may say
    TestApp t(c);
    install_hotkeys(*t.app);
    t.hotkeys->press(*parse_shortcut("Ctrl+Shift+R"));
    t.hotkeys->press(*parse_shortcut("ctrl+shift+s"));
    t.hotkeys->press(*parse_shortcut("F6"));
    // Comparing the whole list also shows that the shared shortcut sent no pause event after
    // start.
    EXPECT_EQ(*t.events,
              (std::vector<std::string>{"hotkey \"start\"", "hotkey \"stop\"", "hotkey \"area\""}));
}

TEST(Hotkeys, SaveReportsStatusesAndRollsBackOnFailure) {
    TestApp t;
    install_hotkeys(*t.app);
    Config first;
    first.hotkeys = {"Ctrl+1", "Ctrl+2", std::nullopt, std::nullopt};
    auto r = save_config(*t.app, first);
    ASSERT_TRUE(r);
    // A shortcut left unset reports null, which keeps it apart from one that failed.
    EXPECT_EQ(r->dump(),
              R"({"hotkey_result":{"start_ok":true,"stop_ok":true,"pause_ok":null,"area_ok":null}})");
    EXPECT_EQ(t.app->state.config.get(), first);

    // Start stays registered (not registered again), pause is new, stop is taken elsewhere.
    t.hotkeys->hold_elsewhere(*parse_shortcut("Ctrl+3"));
    Config second;
    second.hotkeys = {"Ctrl+1", "Ctrl+3", "Ctrl+4", std::nullopt};
    // Counted before the save so that the check below sees only new registrations: Ctrl+4 adds one
    // even though it is undone, while the refused Ctrl+3 and the kept Ctrl+1 add none.
    int before = t.hotkeys->registration_count();
    r = save_config(*t.app, second);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(),
              R"({"hotkey_result":{"start_ok":true,"stop_ok":false,"pause_ok":true,"area_ok":null}})");
    EXPECT_EQ(t.app->state.config.get(), first) << "old configuration kept";
    auto registered = t.hotkeys->registered();
    EXPECT_EQ(registered.size(), 2u) << "Ctrl+4 rolled back, Ctrl+1 and Ctrl+2 still work";
    EXPECT_EQ(t.hotkeys->registration_count(), before + 1);
    // The failed save must leave the old stop key working, not merely listed.
    t.hotkeys->press(*parse_shortcut("Ctrl+2"));
    EXPECT_EQ(t.events->back(), "hotkey \"stop\"");

    // Unparseable text is a failed status too; a successful save drops the old stop shortcut.
    Config third = first;
    third.hotkeys.pause = "Ctrl+Nope";
    EXPECT_EQ(save_config(*t.app, third)->dump(),
              R"({"hotkey_result":{"start_ok":true,"stop_ok":true,"pause_ok":false,"area_ok":null}})");
    Config fourth;
    fourth.hotkeys = {"Ctrl+1", "Ctrl+5", "Ctrl+6", "Ctrl+7"};
    ASSERT_TRUE(save_config(*t.app, fourth));
    // Ctrl+2 survived both failed saves and goes only now that a save succeeds.
    EXPECT_FALSE(t.hotkeys->is_registered(*parse_shortcut("Ctrl+2")));
    EXPECT_TRUE(t.hotkeys->is_registered(*parse_shortcut("Ctrl+1")));
}

TEST(Hotkeys, DuplicateShortcutRegistersNothing) {
    TestApp t;
    Config c;
    // The first and third differ in case and order but parse to the same shortcut. Unlike a
    // shortcut taken elsewhere, this is an error for the whole save, and it quotes the text as
    // typed.
    c.hotkeys = {"Ctrl+Shift+R", "Ctrl+Shift+S", "shift+ctrl+r", std::nullopt};
    auto r = save_config(*t.app, c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "duplicate shortcut: shift+ctrl+r");
    EXPECT_TRUE(t.hotkeys->registered().empty());
    // The refusal comes before anything is written to disk.
    EXPECT_FALSE(std::filesystem::exists(t.dir / "config.toml"));
}

}  // namespace
}  // namespace marbloft
