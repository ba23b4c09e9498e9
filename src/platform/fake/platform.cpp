/*
 * Assembles a Platform from the in-memory services, either completely or just where two services
 * are absent. The Platform owns the services through its pointers.
 */
#include "platform/fake/platform.hpp"

#include "platform/fake/capture_devices.hpp"
#include "platform/fake/desktop_shell.hpp"
#include "platform/fake/desktop_state.hpp"
#include "platform/fake/hotkeys.hpp"
#include "platform/fake/window_shell.hpp"

namespace marbloft {

Platform make_fake_platform() {
    Platform p;
    p.desktop = std::make_unique<RecordingDesktopShell>();
    p.hotkeys = std::make_unique<InMemoryHotkeys>();
    p.displays = std::make_unique<FakeDisplays>();
    p.frames = std::make_unique<SyntheticFrames>();
    p.audio = std::make_unique<ToneLoopback>();
    p.input = std::make_unique<ScriptedInput>();
    p.keyboard = std::make_unique<FakeKeyboard>();
    p.top_level = std::make_unique<FakeTopLevelWindows>();
    p.windows = std::make_unique<HeadlessWindowShell>();
    return p;
}

// Services that are already there are left alone, so this must run after the native ones are set.
// Only the hotkeys and windows are filled; other empty services stay empty.
void fill_headless_services(Platform& platform) {
    if (!platform.hotkeys)
        platform.hotkeys = std::make_unique<InMemoryHotkeys>();  // nothing to grab keys from
    if (!platform.windows) platform.windows = std::make_unique<HeadlessWindowShell>();
}

}  // namespace marbloft
