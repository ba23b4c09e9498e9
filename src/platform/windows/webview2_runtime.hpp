// The installed WebView2 runtime: where it is, and its environment-creation entry point.
#pragma once

#include "platform/browser_runtime.hpp"
#include "platform/windows/webview2.hpp"

namespace marbloft {

// The runtime the updater's records and WEBVIEW2_BROWSER_EXECUTABLE_FOLDER point to; the error
// is browser_runtime::kMissingText. What was passed over is logged.
Result<browser_runtime::Runtime> find_webview2_runtime();
// Loads the runtime's library and finds its environment-creation export.
Result<wv2::CreateEnvironmentInternal> load_webview2_runtime(const browser_runtime::Runtime& runtime);

}  // namespace marbloft
