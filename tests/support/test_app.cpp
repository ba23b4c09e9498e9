/*
 * Builds an App on fake platform services and records the events it emits.
 */
#include "support/test_app.hpp"

#include "platform/fake/platform.hpp"

namespace marbloft::testing {

TestApp::TestApp(Config config) {
    Platform p = make_fake_platform();
    // Both raw pointers must be taken before p is moved into the App below.
    hotkeys = static_cast<InMemoryHotkeys*>(p.hotkeys.get());
    desktop = static_cast<RecordingDesktopShell*>(p.desktop.get());
    app = std::make_unique<App>(dir.path(), std::move(config), std::move(p));
    app->events.subscribe([log = events](const std::string& name, const Json& payload) {
        log->push_back(name + " " + payload.dump());
    });
}

}  // namespace marbloft::testing
