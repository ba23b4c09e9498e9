#include "platform/fake/desktop_shell.hpp"
#include "platform/fake/displays.hpp"
#include "platform/fake/hotkeys.hpp"
#include "platform/platform.hpp"

namespace marbloft {

Platform make_fake_platform() {
    Platform p;
    p.desktop = std::make_unique<RecordingDesktopShell>();
    p.hotkeys = std::make_unique<InMemoryHotkeys>();
    p.displays = std::make_unique<FakeDisplays>();
    return p;
}

}  // namespace marbloft
