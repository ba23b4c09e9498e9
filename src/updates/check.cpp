/*
 * Decides whether the feed's release is newer than the running program and which of its files to
 * offer. The launch check first consults the age of a stamp file, then calls check_for_update,
 * which fetches the release, parses it, compares versions and picks an asset for this platform.
 * Transport and parse failures travel back as errors, while an HTTP error status counts as "no
 * update". The stamp is renewed only after a check that returned without an error.
 */
#include "updates/check.hpp"

#include <charconv>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/json_fields.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"

namespace marbloft {

namespace fs = std::filesystem;

// Both download keys are always present, as null when the release has no matching asset or lists
// no size.
Json to_json(const UpdateInfo& info) {
    Json j = Json::object();
    j["version"] = info.version;
    j["current_version"] = info.current_version;
    j["release_url"] = info.release_url;
    j["body"] = info.body;
    j["download_url"] = info.download_url ? Json(*info.download_url) : Json(nullptr);
    j["download_size"] = info.download_size ? Json(*info.download_size) : Json(nullptr);
    return j;
}

namespace {

std::string_view without_leading_v(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
}

}  // namespace

// Reads as many leading numeric components as it can and never fails: " v1.4.0-beta" gives {1, 4,
// 0} with "beta", "1.x.3" gives {1}, and text without a leading number gives no components.
VersionKey parse_version(std::string_view text) {
    text = without_leading_v(trim(text));
    VersionKey key;
    // The pre-release part is cut off first, at the first dash, so that dots inside it aren't
    // taken for component separators.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        key.pre_release = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
    }
    while (true) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars may stop early, so the end pointer must reach the end of the part; "3a" is
        // rejected whole rather than read as 3. A number too large for 32 bits also ends the list.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) break;
        key.components.push_back(value);
        if (dot == std::string_view::npos) break;
        text = text.substr(dot + 1);
    }
    return key;
}

bool is_newer_version(std::string_view release, std::string_view current) {
    VersionKey r = parse_version(release), c = parse_version(current);
    // Padding with zeros makes "1.2" equal to "1.2.0". The vectors then compare number by number,
    // so 1.10 is newer than 1.9, which a text comparison would get wrong.
    const std::size_t n = std::max(r.components.size(), c.components.size());
    r.components.resize(n, 0);
    c.components.resize(n, 0);
    if (r.components != c.components) return r.components > c.components;
    // With equal numbers, a final release beats a pre-release: 2.0.0 is newer than 2.0.0-rc1, but
    // not the reverse. Two final releases are equal, hence not newer.
    if (!r.pre_release) return c.pre_release.has_value();
    if (!c.pre_release) return false;
    return *r.pre_release > *c.pre_release;
}

// The result points into `assets` and is valid only while that vector lives unchanged.
const ReleaseAsset* choose_update_asset(const std::vector<ReleaseAsset>& assets, UpdateTarget target) {
    const bool windows = target == UpdateTarget::Windows;
    const std::string_view exact = windows ? "Marbloft.exe" : "marbloft-linux-x86_64";
    const std::string_view suffix = windows ? ".exe" : "-linux-x86_64";
    // The exact name gets a full pass of its own, so it wins even when another asset with the same
    // suffix is listed before it.
    for (const auto& a : assets)
        if (iequals_ascii(a.name, exact)) return &a;
    for (const auto& a : assets)
        if (ascii_lower(a.name).ends_with(suffix)) return &a;
    return nullptr;
}

namespace {

struct GiteaRelease {
    std::string tag_name;
    std::string html_url;
    std::string body;
    std::vector<ReleaseAsset> assets;
};

Result<GiteaRelease> parse_gitea_release(const std::string& text) {
    auto json = MB_TRY(json_fields::parse_text(text));
    MB_TRY_VOID(json_fields::expect_object(json, "release"));
    GiteaRelease r;
    MB_TRY_VOID(json_fields::required(json, "tag_name", r.tag_name));
    MB_TRY_VOID(json_fields::required(json, "html_url", r.html_url));
    MB_TRY_VOID(json_fields::optional(json, "body", r.body));
    // A release without the key simply has no assets, but a key that holds anything other than an
    // array, null included, fails the whole parse.
    if (auto it = json.find("assets"); it != json.end()) {
        if (!it->is_array()) return fail("invalid type for `assets`: expected array");
        for (std::size_t i = 0; i < it->size(); ++i) {
            const auto& item = (*it)[i];
            MB_TRY_VOID(json_fields::expect_object(item, fmt::format("assets[{}]", i)));
            ReleaseAsset a;
            MB_TRY_VOID(json_fields::required(item, "name", a.name));
            MB_TRY_VOID(json_fields::required(item, "browser_download_url", a.browser_download_url));
            MB_TRY_VOID(json_fields::optional(item, "size", a.size));
            r.assets.push_back(std::move(a));
        }
    }
    return r;
}

}  // namespace

Result<std::optional<UpdateInfo>> check_for_update(const UpdateFeed& feed) {
    const std::string endpoint = release_endpoint(feed);
    auto response = MB_TRY(http_get_text(endpoint));
    const long status = response.head.status;
    if (status < 200 || status > 299) {
        if (status == 404)
            log::updates()->info("no release published at {}", endpoint);
        else
            log::updates()->warn("update check returned status {}", status);
        return std::nullopt;
    }
    auto release = MB_TRY(parse_gitea_release(response.body));
    // The tag's prefix is dropped here so that the reported version has the same form for "v1.2.0"
    // and "1.2.0".
    std::string version(without_leading_v(release.tag_name));
    if (!is_newer_version(version, kCurrentVersion)) return std::nullopt;
    UpdateInfo info{version, kCurrentVersion, release.html_url, release.body, std::nullopt, std::nullopt};
    // Without a fitting asset the update is still reported, with both download fields empty.
    if (const ReleaseAsset* asset = choose_update_asset(release.assets, this_update_target())) {
        info.download_url = asset->browser_download_url;
        info.download_size = asset->size;
    }
    return info;
}

void run_launch_update_check(const fs::path& app_dir, const UpdateFeed& feed,
                             const std::function<void(const UpdateInfo&)>& on_update,
                             std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const fs::path stamp = paths::temp_dir(app_dir) / "last-update-check";
    std::error_code ec;
    auto written = fs::last_write_time(stamp, ec);
    // A stamp that can't be read, as on a first launch, lets the check go ahead.
    if (!ec) {
        // File times may count from another epoch than system_clock, so the stamp is converted
        // before it is compared with `now`.
        auto when = time_point_cast<system_clock::duration>(file_clock::to_sys(written));
        // A stamp from the future, left by a clock that was since set back, is ignored; otherwise
        // it could block checks for a long time. At exactly 21600 seconds the check is still
        // skipped.
        if (when <= now && now - when <= seconds(21600)) {
            log::updates()->info("update check skipped (TTL not elapsed)");
            return;
        }
    }
    auto result = check_for_update(feed);
    // Returning before the stamp is written lets the next launch try again at once.
    if (!result) {
        log::updates()->warn("update check failed: {}", result.error().to_string());
        return;
    }
    if (*result) {
        log::updates()->info("update available");
        on_update(**result);
    } else {
        log::updates()->info("no update available");
    }
    // Reached for "no update" too, including an HTTP error status such as 404, so those answers
    // also start the waiting period.
    fs::create_directories(paths::temp_dir(app_dir), ec);
    (void)atomic_replace(stamp, "");
}

}  // namespace marbloft
