/*
 * Picks the source to record. Where the platform offers its own desktop capture, the choice made
 * there decides, and a new restore token is stored in the configuration for next time; otherwise
 * the program chooses from the displays.
 */
#include "capture/source_choice.hpp"

#include "config/paths.hpp"
#include "core/log.hpp"

namespace marbloft {

namespace {

void remember_restore_token(App& app, const std::string& token) {
    auto saved = app.state.config.with([&](Config& current) -> Result<> {
        Config next = current;
        next.screen_cast.restore_token = token;
        // The file is written first, so a failed save leaves the live configuration as it was.
        MB_TRY_VOID(save_config_file(next, paths::config_file(app.state.app_dir)));
        current = std::move(next);
        return {};
    });
    // Failing to keep the token only warns; choose_source still returns the grant.
    if (!saved)
        log::capture()->warn("could not keep the desktop's screen-sharing permission: {}", saved.error());
}

// How long the desktop's own dialog may take for the user to choose what is recorded.
constexpr std::chrono::minutes kDesktopChoiceWait{5};

}  // namespace

Result<CaptureGrant> choose_source(App& app, bool cursor) {
    const CaptureWish wish{cursor, app.state.config.get().screen_cast.restore_token.value_or("")};
    if (app.platform.desktop_capture) {
        auto grant = choose_and_wait(*app.platform.desktop_capture, wish, kDesktopChoiceWait);
        if (grant && !grant->restore_token.empty() && grant->restore_token != wish.restore_token)
            remember_restore_token(app, grant->restore_token);
        return grant;
    }
    if (!app.platform.displays) return fail("no display service");
    ProgramChosenSource program(*app.platform.displays, app.platform.frames.get());
    return choose_and_wait(program, wish, std::chrono::milliseconds(0));
}

}  // namespace marbloft
