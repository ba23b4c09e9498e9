/*
 * Tests the update check from its parts to the whole: version comparison and asset choice as plain
 * calls, then the full check against a FeedServer, and last the check at launch with its time
 * stamp. The fixture gives each test its own server. A later answer at the endpoint replaces the
 * earlier one, so the order of steps within a test matters.
 */
#include "updates/check.hpp"

#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "core/log.hpp"
#include "support/feed_server.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

using testing::FeedServer;
using testing::Served;

// Missing parts count as zero, so 0.2 beats 0.1.0 while 0.1 only equals it. A pre-release ranks
// below its release, and rc2 above rc1. Unusable tags, such as latest or 4294967296.0 (its first
// number is one more than 32 bits hold), must not count as newer.
TEST(UpdateVersion, ComparesReleaseTagsWithTheRunningVersion) {
    struct Case {
        const char* tag;
        const char* current;
        bool newer;
    } cases[] = {
        {"0.1.0", "0.1.0", false},
        {"v0.1.0", "0.1.0", false},
        {"vv0.1.0", "0.1.0", false},
        {"0.1.1", "0.1.0", true},
        {"0.2", "0.1.0", true},
        {"1.0.0", "0.1.0", true},
        {"0.1", "0.1.0", false},
        {"0.1.0-rc1", "0.1.0", false},
        {"0.1.0", "0.1.0-rc1", true},
        {"0.1.0-rc2", "0.1.0-rc1", true},
        {"0.1.0-rc1", "0.1.0-rc2", false},
        {"latest", "0.1.0", false},
        {" v0.2.0 ", "0.1.0", true},
        {"0.0.9", "0.1.0", false},
        {"0.1.x.5", "0.1.0", false},
        {"4294967296.0", "0.1.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.tag, c.current), c.newer) << c.tag << " vs " << c.current;
}

// Upper and lower case do not matter. An exact name wins even when a suffix match stands before it
// in the list, as other.exe does here.
TEST(UpdateAsset, PrefersTheExactNameThenTheSuffix) {
    auto pick = [](std::vector<std::string> names, UpdateTarget target) -> std::string {
        std::vector<ReleaseAsset> assets;
        for (auto& n : names) assets.push_back({n, "https://example/" + n, std::nullopt});
        const ReleaseAsset* a = choose_update_asset(assets, target);
        return a ? a->name : "(none)";
    };
    EXPECT_EQ(pick({"other.exe", "marbloft.EXE"}, UpdateTarget::Windows), "marbloft.EXE");
    EXPECT_EQ(pick({"notes.txt", "SETUP.EXE"}, UpdateTarget::Windows), "SETUP.EXE");
    EXPECT_EQ(pick({"notes.txt"}, UpdateTarget::Windows), "(none)");
    EXPECT_EQ(pick({"tool-linux-x86_64", "Marbloft-Linux-X86_64"}, UpdateTarget::LinuxX86_64),
              "Marbloft-Linux-X86_64");
    EXPECT_EQ(pick({"marbloft.exe", "tool-LINUX-x86_64"}, UpdateTarget::LinuxX86_64), "tool-LINUX-x86_64");
    EXPECT_EQ(pick({"marbloft-linux-aarch64"}, UpdateTarget::LinuxX86_64), "(none)");
}

class UpdateCheckTest : public ::testing::Test {
  protected:
    void publish(const nlohmann::json& release) { feed.serve(endpoint_path, Served(release.dump())); }

    FeedServer feed;
    // Built from feed.base(), so feed must stay declared above it: members are initialised in that
    // order.
    UpdateFeed source{feed.base(), "owner"};
    const std::string endpoint_path = "/api/v1/repos/owner/marbloft/releases/latest";
};

TEST_F(UpdateCheckTest, ReportsANewerReleaseWithItsInstaller) {
    publish({{"tag_name", "v0.2.0"},
             {"html_url", "https://forge/owner/marbloft/releases/v0.2.0"},
             {"body", nullptr},
             {"assets",
              {{{"name", "notes.txt"}, {"browser_download_url", "https://forge/notes.txt"}},
               {{"name", "marbloft-linux-x86_64"},
                {"browser_download_url", "https://forge/marbloft"},
                {"size", 1234}},
               {{"name", "Marbloft.exe"},
                {"browser_download_url", "https://forge/Marbloft.exe"},
                {"size", 5678}}}}});
    // The result has two layers: the outer one is false on an error, the inner one empty when
    // there is no update.
    auto info = check_for_update(source);
    ASSERT_TRUE(info && *info);
    const bool windows = this_update_target() == UpdateTarget::Windows;
    // The tag loses its v, a null body becomes empty text, and the asset must fit the system the
    // test runs on.
    EXPECT_EQ(to_json(**info).dump(),
              Json({{"version", "0.2.0"},
                    {"current_version", "0.1.0"},
                    {"release_url", "https://forge/owner/marbloft/releases/v0.2.0"},
                    {"body", ""},
                    {"download_url", windows ? "https://forge/Marbloft.exe" : "https://forge/marbloft"},
                    {"download_size", windows ? 5678 : 1234}})
                  .dump());

    // A release without assets is still reported, only with no download.
    publish({{"tag_name", "0.3.0"}, {"html_url", "u"}, {"body", "notes"}});
    info = check_for_update(source);
    ASSERT_TRUE(info && *info);
    EXPECT_EQ((*info)->body, "notes");
    EXPECT_EQ((*info)->download_url, std::nullopt);
    EXPECT_EQ(to_json(**info)["download_size"], nullptr);
}

TEST_F(UpdateCheckTest, ErrorStatusesMeanNoUpdateAndBadAnswersAreErrors) {
    testing::LogCapture logged(log::updates());
    auto none = check_for_update(source);  // nothing published: 404
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
    feed.serve(endpoint_path, Served::error(503));
    ASSERT_TRUE(check_for_update(source));
    // A 404 is logged as info and a 503 as a warning, though neither is an error to the caller.
    EXPECT_EQ(logged.lines(),
              (std::vector<std::string>{"info no release published at " + feed.url(endpoint_path),
                                        "warning update check returned status 503"}));

    publish({{"html_url", "u"}});
    auto missing = check_for_update(source);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "missing field `tag_name`");
}

TEST_F(UpdateCheckTest, LaunchCheckRunsAtMostOnceInSixHoursAndRetriesAfterAFailure) {
    testing::TempDir app;
    const auto stamp = paths::temp_dir(app.path()) / "last-update-check";
    std::vector<std::string> announced;
    auto launch = [&] {
        run_launch_update_check(app.path(), source,
                                [&](const UpdateInfo& info) { announced.push_back(info.version); });
    };

    // A failed check leaves no stamp, so the next launch asks again.
    feed.serve(endpoint_path, Served("not json"));
    launch();
    EXPECT_FALSE(std::filesystem::exists(stamp));

    publish({{"tag_name", "v0.2.0"}, {"html_url", "u"}});
    testing::LogCapture logged(log::updates());
    launch();
    launch();
    EXPECT_EQ(announced, std::vector<std::string>{"0.2.0"});
    // Three launches make two requests: one for the bad answer, one for the good one, and none for
    // the launch held back by the fresh stamp.
    EXPECT_EQ(feed.requests().size(), 2u);
    EXPECT_EQ(logged.lines(), (std::vector<std::string>{"info update available",
                                                        "info update check skipped (TTL not elapsed)"}));
    EXPECT_TRUE(std::filesystem::exists(stamp));

    // A stamp more than six hours old, or one in the future, checks again.
    using namespace std::chrono;
    // Each round sets the stamp's time itself, so the first round cannot hold back the second; the
    // requests go from 2 to 4.
    for (auto moved : {-hours(7), hours(1)}) {
        std::filesystem::last_write_time(stamp, file_clock::now() + moved);
        launch();
    }
    EXPECT_EQ(feed.requests().size(), 4u);
}

}  // namespace
}  // namespace marbloft
