// An application object in a fresh folder with in-memory platform services.
#pragma once

#include <memory>

#include "platform/fake/desktop_shell.hpp"
#include "platform/fake/hotkeys.hpp"
#include "state/app_state.hpp"
#include "support/test_support.hpp"

namespace marbloft::testing {

struct TestApp {
    TempDir dir;
    std::unique_ptr<App> app;
    InMemoryHotkeys* hotkeys = nullptr;
    RecordingDesktopShell* desktop = nullptr;
    // Every event emitted, as "name payload".
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();

    explicit TestApp(Config config = {});
};

}  // namespace marbloft::testing
