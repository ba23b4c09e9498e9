// Finding and starting the installed WebView2 runtime without the vendor's loader library: the
// updater's registry records name the runtime's folder, whose EmbeddedBrowserWebView.dll creates
// the environment.
#include "platform/windows/webview2_runtime.hpp"

#include <cstdlib>

#include "core/files.hpp"
#include "core/log.hpp"

namespace marbloft {

namespace {

constexpr const wchar_t* kClientsKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// A string value, or nullopt when the key or the value is missing or not text.
std::optional<std::string> registry_text(HKEY root, const wchar_t* key, const wchar_t* name, REGSAM view) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::string> text;
    DWORD bytes = 0;
    if (::RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS &&
        bytes > 0) {
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (::RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) ==
            ERROR_SUCCESS) {
            value.resize(wcsnlen(value.c_str(), value.size()));
            text = win32::utf8(value);
        }
    }
    ::RegCloseKey(opened);
    return text;
}

std::string processor_folder() {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    // A 64-bit program loads the runtime's library of its own kind.
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 && sizeof(void*) == 8 ? "arm64"
                                                                                             : "x64";
}

}  // namespace

Result<browser_runtime::Runtime> find_webview2_runtime() {
    // Machine-wide installs are recorded in the 32-bit view of the registry (the updater is a
    // 32-bit program); per-user installs under the user's own key.
    const struct {
        const char* where;
        HKEY root;
        REGSAM view;
    } places[] = {
        {"machine (32-bit view)", HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
        {"machine", HKEY_LOCAL_MACHINE, 0},
        {"user", HKEY_CURRENT_USER, 0},
    };
    std::vector<browser_runtime::Record> records;
    for (const auto& p : places)
        records.push_back({p.where, registry_text(p.root, kClientsKey, L"pv", p.view),
                           registry_text(p.root, kClientStateKey, L"EBWebView", p.view)});
    std::optional<std::string> fixed;
    if (const wchar_t* folder = ::_wgetenv(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"))
        fixed = win32::utf8(folder);
    std::vector<std::string> refused;
    auto chosen = browser_runtime::choose(
        records, fixed,
        [](const std::filesystem::path& file) {
            const DWORD attributes = ::GetFileAttributesW(file.c_str());
            return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        },
        processor_folder(), &refused);
    for (const auto& why : refused) log::app()->info("WebView2 runtime passed over: {}", why);
    if (chosen)
        log::app()->info("WebView2 runtime {} from {} ({})", chosen->version, chosen->where,
                         path_text(chosen->library));
    return chosen;
}

Result<wv2::CreateEnvironmentInternal> load_webview2_runtime(const browser_runtime::Runtime& runtime) {
    // The library's own folder first for its dependencies.
    HMODULE library = ::LoadLibraryExW(runtime.library.c_str(), nullptr,
                                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!library)
        return fail(win32::last_error().context(fmt::format("loading {}", path_text(runtime.library))));
    auto create = reinterpret_cast<wv2::CreateEnvironmentInternal>(
        reinterpret_cast<void*>(::GetProcAddress(library, wv2::kCreateEnvironmentExport)));
    if (!create)
        return fail("{} has no {}: this WebView2 runtime cannot be started", path_text(runtime.library),
                    wv2::kCreateEnvironmentExport);
    return create;  // the library stays loaded for the life of the program
}

}  // namespace marbloft
