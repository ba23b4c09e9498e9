// The release feed's answer, as any server on the way may send it: the release record, the
// version comparison and the check that download addresses come from the feed's own origin.
// The readers of the record are private to check.cpp, so this target compiles that file itself
// (its object in the library is then never linked in).
#include "../../src/updates/check.cpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marbloft;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto release = parse_gitea_release(text);
    if (!release) return 0;
    const std::string_view version = without_leading_v(release->tag_name);
    const bool newer = is_newer_version(version, kCurrentVersion);
    if (newer && is_newer_version(kCurrentVersion, version))
        fuzz::broken("two versions are newer than each other");
    if (is_newer_version(version, version)) fuzz::broken("a version is newer than itself");
    const UpdateFeed feed{"https://git.example.org", "marbloft"};
    const TrustedOrigin origin = trusted_origin(feed);
    for (const auto& asset : release->assets) (void)is_trusted_url(asset.browser_download_url, origin);
    (void)is_trusted_url(release->html_url, origin);
    for (auto target : {UpdateTarget::Windows, UpdateTarget::LinuxX86_64}) {
        const ReleaseAsset* chosen = choose_update_asset(release->assets, target);
        if (chosen &&
            (chosen < release->assets.data() || chosen >= release->assets.data() + release->assets.size()))
            fuzz::broken("the chosen asset is not one of the release's");
    }
    return 0;
}
