/*
 * Picks the browser library to load from records handed in as data, with file checks going through
 * a callback. choose() tries the fixed folder first, then puts the records through
 * parse_version(), the minimum version and library_in(), and keeps the newest that passes. The
 * error text is the same whatever went wrong, so the reasons for the single refusals go to
 * `refused`.
 */
#include "platform/browser_runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/files.hpp"

namespace marbloft::browser_runtime {

namespace {

// Built from a u8string because a path made from a plain string on Windows is read in the active
// code page, which would garble non-ASCII folders.
std::filesystem::path path_of(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

const char* const kMissingText =
    "WebView2 runtime not found. Marbloft draws its windows with the Microsoft Edge WebView2 "
    "Runtime, which is not installed on this computer (or is too old). Install the Evergreen "
    "WebView2 Runtime from https://developer.microsoft.com/microsoft-edge/webview2/ and start "
    "Marbloft again.";
const char* const kMinimumVersion = "86.0.616.0";

std::optional<Version> parse_version(std::string_view text) {
    Version v;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        std::uint32_t n = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        // An empty part ("86." or "86..0"), a sign, trailing letters or a number beyond 32 bits
        // makes the whole text invalid, so a half-read version is never compared.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
        v.parts.push_back(n);
        if (dot == std::string_view::npos) return v;
        text.remove_prefix(dot + 1);
    }
}

int compare_versions(const Version& a, const Version& b) {
    const std::size_t n = std::max(a.parts.size(), b.parts.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Parts compare as numbers, the leftmost difference deciding: {120, 0, 2210, 91} against
        // {86, 0, 616, 0} gives 1 at the first part, where text order would put "120" below "86".
        const std::uint32_t x = i < a.parts.size() ? a.parts[i] : 0;
        const std::uint32_t y = i < b.parts.size() ? b.parts[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::filesystem::path library_in(const std::filesystem::path& folder, std::string_view arch) {
    return folder / "EBWebView" / std::string(arch) / "EmbeddedBrowserWebView.dll";
}

Result<Runtime> choose(const std::vector<Record>& records, const std::optional<std::string>& fixed_folder,
                       const std::function<bool(const std::filesystem::path&)>& exists, std::string_view arch,
                       std::vector<std::string>* refused) {
    const auto refuse = [&](std::string why) {
        if (refused) refused->push_back(std::move(why));
    };
    // A fixed folder is not checked against the minimum version, and its version stays empty. When
    // its library is missing, the search goes on with the records.
    if (fixed_folder && !fixed_folder->empty()) {
        const auto library = library_in(path_of(*fixed_folder), arch);
        if (exists(library)) return Runtime{library, "", true, "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"};
        refuse(fmt::format("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names {}, which holds no {}", *fixed_folder,
                           path_text(library_in("", arch))));
    }
    // Dereferenced unchecked, so kMinimumVersion must stay a text that parse_version() accepts.
    const Version minimum = *parse_version(kMinimumVersion);
    std::optional<Runtime> best;
    Version best_version;
    for (const Record& r : records) {
        // A record without a version is passed over with no line in `refused`.
        if (!r.version) continue;
        const auto version = parse_version(*r.version);
        // The updater leaves "0.0.0.0" (or nothing) behind when the runtime is removed.
        if (!version || compare_versions(*version, Version{{0}}) == 0) {
            refuse(fmt::format("{}: no installed version (\"{}\")", r.where, *r.version));
            continue;
        }
        if (compare_versions(*version, minimum) < 0) {
            refuse(fmt::format("{}: version {} is older than {}", r.where, *r.version, kMinimumVersion));
            continue;
        }
        if (!r.folder || r.folder->empty()) {
            refuse(fmt::format("{}: version {} names no folder", r.where, *r.version));
            continue;
        }
        const std::filesystem::path folder = path_of(*r.folder);
        std::optional<std::filesystem::path> library;
        // For folder F and version 120.0.2210.91 this tries F/EBWebView, then
        // F/120.0.2210.91/EBWebView; the first hit is kept.
        for (const auto& candidate : {library_in(folder, arch), library_in(folder / *r.version, arch)})
            if (!library && exists(candidate)) library = candidate;
        if (!library) {
            refuse(fmt::format("{}: version {} has no {} in {}", r.where, *r.version,
                               path_text(library_in("", arch)), *r.folder));
            continue;
        }
        // Strictly newer, so at equal versions the earlier record stays: the order of `records`
        // settles ties.
        if (!best || compare_versions(*version, best_version) > 0) {
            best = Runtime{*library, *r.version, false, r.where};
            best_version = *version;
        }
    }
    if (best) return *best;
    return fail(kMissingText);
}

}  // namespace marbloft::browser_runtime
