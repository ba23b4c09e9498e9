/*
 * Checks how page paths and local file paths turn into served content. The first two tests use the
 * packed table: one maps request paths to entries, the other serves the documents and follows the
 * asset references in their bodies back into the same table. The last test builds two temporary
 * folders on disk and requires that only files really inside the application folder are served.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;

TEST(Assets, ResolvesPagePathsWithFallbacks) {
    auto table = packed_assets();
    const std::pair<const char*, const char*> cases[] = {
        {"/overlay.html", "/overlay.html"},
        {"/overlay", "/overlay.html"},
        {"/picker", "/picker.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/no/such/page", "/index.html"},
    };
    for (auto [path, expected] : cases) {
        const PackedAsset* a = resolve_asset(table, path);
        ASSERT_NE(a, nullptr) << path;
        EXPECT_EQ(a->path, expected) << path;
    }
    // With an empty table even the /index.html fallback has nothing to return, so lookup gives
    // null and serving gives an error.
    EXPECT_EQ(resolve_asset({}, "/"), nullptr);
    EXPECT_EQ(serve_asset({}, "/").error().to_string(), "asset not found");
}

TEST(Assets, DocumentsDecodeWithTheirMountElements) {
    const std::pair<const char*, const char*> docs[] = {{"/index.html", R"(id="app")"},
                                                        {"/overlay.html", R"(id="overlay")"},
                                                        {"/picker.html", R"(id="picker")"}};
    for (auto [path, mount] : docs) {
        auto served = serve_asset(packed_assets(), path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
        EXPECT_NE(served->body.find(mount), std::string::npos) << path;
        // Every module and style sheet a document names is in the table.
        for (std::size_t at = served->body.find("/assets/"); at != std::string::npos;
             at = served->body.find("/assets/", at + 1)) {
            std::string ref = served->body.substr(at, served->body.find('"', at) - at);
            const PackedAsset* a = resolve_asset(packed_assets(), ref);
            ASSERT_NE(a, nullptr);
            // A non-null result proves little, since unknown paths resolve to /index.html; only an
            // equal path shows that the reference itself is packed.
            EXPECT_EQ(a->path, ref);
            EXPECT_TRUE(decompress_asset(*a));
        }
    }
}

TEST(Assets, LocalFilesStayInsideTheApplicationFolder) {
    testing::TempDir outside;
    testing::TempDir app;
    testing::write_text(outside / "secret.txt", "secret");
    fs::create_directories(app / "temp");
    testing::write_text(app / "temp" / "thumb.png", "png");
    // Both links sit inside the application folder but lead out of it, so comparing the path's
    // text alone would accept them.
    fs::create_symlink(outside / "secret.txt", app / "temp" / "link.txt");
    fs::create_directory_symlink(outside.path(), app / "out");

    auto ok = serve_local_file(app.path(), (app / "temp" / "thumb.png").string());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "png");
    EXPECT_EQ(ok->content_type, "image/png");
    EXPECT_TRUE(serve_local_file(app.path(), "temp/thumb.png"));  // relative to the folder

    // The fourth path climbs from temp past the application folder, then down into the outside one
    // by name. The last three are a directory, a missing file and an empty path.
    const std::string refused[] = {
        (outside / "secret.txt").string(),
        (app / "temp" / "link.txt").string(),
        (app / "out" / "secret.txt").string(),
        (app / "temp" / ".." / ".." / fs::path(outside.path()).filename() / "secret.txt").string(),
        (app / "temp").string(),
        (app / "missing.txt").string(),
        "",
    };
    for (const auto& path : refused) EXPECT_FALSE(serve_local_file(app.path(), path)) << path;
}

}  // namespace
}  // namespace marbloft
