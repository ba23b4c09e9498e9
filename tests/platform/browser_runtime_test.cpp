// Which installed browser runtime the Windows windows load, from what the updater's registry
// records say and which files exist.
#include "platform/browser_runtime.hpp"

#include <gtest/gtest.h>

#include <set>

namespace marbloft::browser_runtime {
namespace {

namespace fs = std::filesystem;

// Stands in for the file system: only the listed paths exist, so each test decides which installs
// still have their library.
struct Disk {
    std::set<fs::path> files;
    bool operator()(const fs::path& p) const { return files.contains(p); }
};

TEST(BrowserRuntime, VersionsCompareByNumberNotByText) {
    const struct {
        const char* a;
        const char* b;
        // The exact result expected of compare_versions, -1, 0 or 1, not merely its sign.
        int order;
    } cases[] = {
        {"120.0.2210.91", "120.0.2210.91", 0},
        {"86.0.616.0", "100.0.0.0", -1},  // as text "86" > "100"
        {"120.0.2210.100", "120.0.2210.99", 1},
        {"86.0", "86.0.0.0", 0},
    };
    // Both texts are dereferenced unchecked, so each row must hold versions that parse. The last
    // row shows missing parts counting as zero: 86.0 equals 86.0.0.0.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_versions(*parse_version(c.a), *parse_version(c.b)), c.order);
    }
    // Each number needs at least one digit and nothing else around it: empty parts, letters, a
    // sign and a trailing blank all fail.
    for (const char* bad : {"", "120.", ".1", "1..2", "12a.0", "-1.0", "1.0 "})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(BrowserRuntime, ChoosesTheNewestUsableInstall) {
    const fs::path machine_old = fs::path("C:/EdgeWebView/Application/118.0.2088.46");
    const fs::path machine_root = fs::path("C:/EdgeWebView/Application");  // one folder per version
    const fs::path user = fs::path("C:/Users/a/AppData/EdgeWebView/120.0.2210.91");
    // The library is not directly in machine_root, only in its 121.0.2277.83 folder, so a record
    // naming the root works only if the version is joined to it.
    Disk disk{{library_in(machine_old, "x64"), library_in(machine_root / "121.0.2277.83", "x64"),
               library_in(user, "x64")}};

    const struct {
        const char* name;
        std::vector<Record> records;
        // Empty when no record is usable; choose must then fail with kMissingText.
        std::optional<fs::path> library;
        std::string version;
    } cases[] = {
        {"the newer of machine and user",
         {{"machine", "118.0.2088.46", machine_old.string()}, {"user", "120.0.2210.91", user.string()}},
         library_in(user, "x64"),
         "120.0.2210.91"},
        {"a folder that holds the version folders",
         {{"machine", "121.0.2277.83", machine_root.string()}, {"user", "120.0.2210.91", user.string()}},
         library_in(machine_root / "121.0.2277.83", "x64"),
         "121.0.2277.83"},
        {"a newer record whose files are gone is passed over",
         {{"machine", "125.0.0.0", (machine_root / "125.0.0.0").string()},
          {"user", "120.0.2210.91", user.string()}},
         library_in(user, "x64"),
         "120.0.2210.91"},
        {"an uninstalled runtime leaves 0.0.0.0", {{"machine", "0.0.0.0", machine_old.string()}}, {}, ""},
        {"too old", {{"machine", "80.0.361.48", machine_old.string()}}, {}, ""},
        {"no folder recorded", {{"user", "120.0.2210.91", std::nullopt}}, {}, ""},
        {"nothing recorded", {{"machine", std::nullopt, std::nullopt}}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> refused;
        // The nullopt means that the environment names no folder, so only the records count and
        // fixed must stay false.
        auto chosen = choose(c.records, std::nullopt, disk, "x64", &refused);
        if (!c.library) {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error().to_string(), kMissingText);
            continue;
        }
        ASSERT_TRUE(chosen) << chosen.error().to_string();
        EXPECT_EQ(chosen->library, *c.library);
        EXPECT_EQ(chosen->version, c.version);
        EXPECT_FALSE(chosen->fixed);
    }
}

TEST(BrowserRuntime, AFolderNamedByTheEnvironmentWinsOnlyWhenItHoldsTheLibrary) {
    const fs::path fixed = fs::path("D:/runtime/fixed");
    const fs::path installed = fs::path("C:/EdgeWebView/120.0.2210.91");
    const std::vector<Record> records{{"machine", "120.0.2210.91", installed.string()}};

    // Both libraries exist here, so the environment's folder wins by precedence and not because
    // the other is missing.
    auto chosen = choose(records, fixed.string(),
                         Disk{{library_in(fixed, "x64"), library_in(installed, "x64")}}, "x64");
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->fixed);
    EXPECT_EQ(chosen->library, library_in(fixed, "x64"));

    std::vector<std::string> refused;
    // Now the named folder lacks its library. The choice falls through to the installed runtime,
    // and the one refusal must name the variable, so that a user can tell why the setting had no
    // effect.
    chosen = choose(records, fixed.string(), Disk{{library_in(installed, "x64")}}, "x64", &refused);
    ASSERT_TRUE(chosen);
    EXPECT_FALSE(chosen->fixed);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), std::string::npos);
}

}  // namespace
}  // namespace marbloft::browser_runtime
