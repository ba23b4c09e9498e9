// The operating-system services the program uses, chosen once at start-up.
#pragma once

#include <memory>

#include "platform/audio_loopback.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/displays.hpp"
#include "platform/frame_source.hpp"
#include "platform/hotkeys.hpp"
#include "platform/input.hpp"

namespace marbloft {

struct Platform {
    std::unique_ptr<DesktopShell> desktop;
    std::unique_ptr<GlobalHotkeys> hotkeys;
    std::unique_ptr<Displays> displays;
    std::unique_ptr<FrameSource> frames;
    std::unique_ptr<AudioLoopback> audio;
    std::unique_ptr<Input> input;
};

// The real services of this system.
Platform make_native_platform();
// In-memory services for tests.
Platform make_fake_platform();

}  // namespace marbloft
