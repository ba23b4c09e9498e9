/*
 * Exercises the FFmpeg download and install path end to end against a local HTTP feed and
 * throwaway folders. A test normally publishes an archive with its release metadata, builds a
 * source that points at that release, runs the install, then inspects the executable, the temp
 * folder, the recorded progress and the error text. Publishing must come before the run, and a
 * test that wants a bad or delayed download serves the archive's path again after publishing. The
 * last two tests step away from the feed: one links an FFmpeg found on a search path, the other
 * parses version text.
 */
#include "bootstrap/ffmpeg_install.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "bootstrap/test_archives.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"
#include "support/feed_server.hpp"
#include "support/log_capture.hpp"
#include "support/stand_in.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveItem;
using testing::FeedServer;
using testing::Served;
using testing::TempDir;

std::string sha256_of(const std::string& bytes) {
    Sha256 h;
    h.update(bytes);
    return to_hex(h.finish());
}

// Each test gets a fresh fixture, so folders, served paths and progress never carry over between
// tests. Within one test they do: repeated installs go to the same app folder.
class FfmpegInstallTest : public ::testing::Test {
  protected:
    // Builds an archive, publishes it in the release at `endpoint` and returns its bytes.
    std::string publish(const std::string& repo, ArchiveKind kind, const std::string& asset_name,
                        const std::vector<ArchiveItem>& items, nlohmann::json digest = "auto",
                        bool chunked = false) {
        // The archive is built in scratch, outside the app folder, so it can't show up among the
        // leftovers of an install.
        auto path = scratch / asset_name;
        testing::write_archive(path, kind, items);
        std::string bytes = testing::read_text(path);
        // Only the word "auto" is replaced by the real hash. Anything else, including a JSON null,
        // goes into the metadata unchanged, which is how the digest tests publish bad values.
        if (digest == "auto") digest = "sha256:" + sha256_of(bytes);
        // The checksums asset comes first and has a null digest, so an installer that took the
        // first asset instead of matching the suffix would fail here.
        nlohmann::json release = {{"tag_name", "latest"},
                                  {"assets",
                                   {{{"name", "checksums.sha256"},
                                     {"browser_download_url", feed.url("/files/checksums")},
                                     {"digest", nullptr}},
                                    {{"name", asset_name},
                                     {"browser_download_url", feed.url("/files/" + asset_name)},
                                     {"digest", digest}}}}};
        feed.serve("/repos/" + repo + "/releases/latest", Served(release.dump()));
        // Without a length the client can't know the total in advance, and progress then reports
        // no total.
        feed.serve("/files/" + asset_name, chunked ? Served(bytes).without_length() : Served(bytes));
        return bytes;
    }

    // The URL follows the same pattern publish serves, so the same repo name must be given to
    // both. A repo that was never published answers 404.
    FfmpegSource source(const std::string& label, const std::string& repo, const std::string& suffix,
                        ArchiveKind kind, const std::string& member = "ffmpeg.exe") {
        return {FfmpegSource::Kind::ReleaseFeed,
                label,
                feed.url("/repos/" + repo + "/releases/latest"),
                suffix,
                kind,
                member,
                {}};
    }

    Result<> run(const std::vector<FfmpegSource>& sources) {
        // Progress is appended and not reset, so a test that installs more than once must clear it
        // between runs to judge one download alone.
        return download_ffmpeg(app.path(), sources,
                               [this](std::uint64_t done, std::optional<std::uint64_t> total) {
                                   progress.emplace_back(done, total);
                               });
    }

    // Files left in temp/ (the folder itself may exist).
    std::vector<std::string> temp_leftovers() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code overload a missing temp folder yields an empty loop instead of an
        // exception, and so counts as no leftovers.
        for (const auto& e : fs::directory_iterator(paths::temp_dir(app.path()), ec))
            names.push_back(e.path().filename().string());
        return names;
    }

    TempDir app;
    TempDir scratch;
    FeedServer feed;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
};

// The lists hold near misses: a signature file whose name starts with the member's, and ffprobe
// beside ffmpeg. The zip member is in upper case while the source asks for lower case, so the
// match has to ignore case there.
TEST_F(FfmpegInstallTest, InstallsTheMemberOfEachArchiveKind) {
    struct Case {
        ArchiveKind kind;
        const char* asset;
        const char* suffix;
        const char* member;
        std::vector<ArchiveItem> items;
        bool chunked;
    } cases[] = {
        {ArchiveKind::Zip,
         "ffmpeg-n7.1-win64-gpl.zip",
         "win64-gpl.zip",
         "ffmpeg.exe",
         {{"ffmpeg-n7.1-win64-gpl/bin/ffmpeg.exe.sig", "signature"},
          {"ffmpeg-n7.1-win64-gpl/bin/FFMPEG.EXE", "zip executable"}},
         false},
        {ArchiveKind::SevenZip,
         "ffmpeg-7.1-full_build.7z",
         "full_build.7z",
         "ffmpeg.exe",
         {{"ffmpeg-7.1-full_build/bin/ffprobe.exe", "probe"},
          {"ffmpeg-7.1-full_build/bin/ffmpeg.exe", "7z executable"}},
         false},
        {ArchiveKind::TarXz,
         "ffmpeg-master-latest-linux64-gpl.tar.xz",
         "linux64-gpl.tar.xz",
         "ffmpeg",
         {{"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", "tar executable"}},
         true},
    };
    // All rounds install into one app folder, so the second and third also replace an existing
    // executable. The contents differ per kind, so a stale file would be noticed.
    for (const auto& c : cases) {
        progress.clear();
        std::string bytes = publish("owner/feed", c.kind, c.asset, c.items, "auto", c.chunked);
        auto installed = run({source("Feed", "owner/feed", c.suffix, c.kind, c.member)});
        ASSERT_TRUE(installed) << c.asset << ": " << installed.error().to_string();
        // The wanted member is the last item of each case; a new case must keep that order.
        EXPECT_EQ(testing::read_text(paths::ffmpeg(app.path())), c.items.back().content);
        EXPECT_EQ(fs::status(paths::ffmpeg(app.path())).permissions() & fs::perms::owner_exec,
                  fs::perms::owner_exec);
        EXPECT_TRUE(temp_leftovers().empty()) << c.asset;
        EXPECT_FALSE(fs::exists(paths::ffmpeg(app.path()).string() + ".part"));
        ASSERT_FALSE(progress.empty());
        // Progress counts archive bytes as downloaded, not the size of the unpacked member.
        EXPECT_EQ(progress.back().first, bytes.size());
        for (const auto& [done, total] : progress) {
            if (c.chunked)
                EXPECT_EQ(total, std::nullopt);
            else
                EXPECT_EQ(total, bytes.size());
        }
    }
}

TEST_F(FfmpegInstallTest, RefusesMissingOrMalformedDigestsBeforeDownloading) {
    // 64 hex digits is the right length for SHA-256. Dropping one gives 63 and adding one gives
    // 65, both length errors; 63 digits plus "g" has the right length, so the bad character at
    // index 63 is what gets reported.
    const std::string hex64(64, 'a');
    struct Case {
        nlohmann::json digest;
        std::string cause;
    } cases[] = {
        {nullptr, "release metadata does not contain a SHA-256 digest"},
        {"md5:" + hex64, "release metadata does not contain a SHA-256 digest"},
        {"sha256:" + hex64.substr(1), "invalid SHA-256 digest: invalid string length"},
        {"sha256:" + hex64 + "a", "invalid SHA-256 digest: invalid string length"},
        {"sha256:" + hex64.substr(1) + "g", "invalid SHA-256 digest: invalid character 'g' at position 63"},
    };
    for (const auto& c : cases) {
        publish("owner/feed", ArchiveKind::Zip, "ffmpeg-win64-gpl.zip", {{"bin/ffmpeg.exe", "x"}}, c.digest);
        auto r = run({source("Feed", "owner/feed", "win64-gpl.zip", ArchiveKind::Zip)});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "no valid published SHA-256 for ffmpeg-win64-gpl.zip: " + c.cause);
    }
    // The request list covers all the cases above, so a single archive fetch in any of them fails
    // here.
    for (const auto& path : feed.requests()) EXPECT_FALSE(path.starts_with("/files/")) << path;
    EXPECT_FALSE(fs::exists(paths::ffmpeg(app.path())));
}

TEST_F(FfmpegInstallTest, CorruptedDownloadLeavesTheOldExecutable) {
    std::string bytes =
        publish("owner/feed", ArchiveKind::Zip, "ffmpeg-win64-gpl.zip", {{"bin/ffmpeg.exe", "new"}});
    std::string corrupted = bytes;
    // XOR with a nonzero value is certain to change the byte while keeping the length, so only the
    // hash can reveal the damage.
    corrupted[corrupted.size() / 2] ^= 0x55;
    // Serving the path again replaces the good archive, while the metadata keeps the digest of the
    // original bytes.
    feed.serve("/files/ffmpeg-win64-gpl.zip", Served(corrupted));
    fs::create_directories(app / "bin");
    testing::write_text(paths::ffmpeg(app.path()), "old");

    auto r = run({source("Feed", "owner/feed", "win64-gpl.zip", ArchiveKind::Zip)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              fmt::format("downloading {}: sha256 mismatch: expected {} got {}",
                          feed.url("/files/ffmpeg-win64-gpl.zip"), sha256_of(bytes), sha256_of(corrupted)));
    EXPECT_EQ(testing::read_text(paths::ffmpeg(app.path())), "old");
    EXPECT_TRUE(temp_leftovers().empty());
}

// An export may be running the installed FFmpeg when a new one arrives (Windows refuses to delete
// or overwrite a running program's file): the new one takes its place, the running one goes on.
TEST_F(FfmpegInstallTest, ReplacesAnFfmpegThatIsRunning) {
    publish("owner/feed", ArchiveKind::Zip, "ffmpeg-win64-gpl.zip", {{"bin/ffmpeg.exe", "new"}});
    const fs::path target =
        testing::write_program(paths::ffmpeg(app.path()), {testing::step::sleep_ms(1500)});
    // A copy an earlier install set aside, no longer running.
    fs::path earlier = target;
    // Appending to the path adds to the file name itself, which puts the set-aside copy right
    // beside the executable.
    earlier += ".replaced-4242";
    testing::write_text(earlier, "older");
    ProcessOptions o;
    o.program = target;
    // The program sleeps 1500 ms, so the install below has to happen within that time to meet a
    // running executable.
    auto running = Process::spawn(o);
    ASSERT_TRUE(running) << running.error().to_string();

    auto r = run({source("Feed", "owner/feed", "win64-gpl.zip", ArchiveKind::Zip)});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(testing::read_text(target), "new");
    EXPECT_FALSE(fs::exists(part_path(target)));
    EXPECT_FALSE(fs::exists(earlier)) << "a set-aside copy nothing runs is left behind";
    // Exit code 0 shows the old program ran to its end undisturbed. The wait also guarantees it is
    // gone before the next install tries to remove its copy.
    EXPECT_EQ(running->wait().value_or(-1), 0);

    // The copy set aside while it ran goes with the next install.
    r = run({source("Feed", "owner/feed", "win64-gpl.zip", ArchiveKind::Zip)});
    ASSERT_TRUE(r) << r.error().to_string();
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().find(".replaced-") != std::string::npos)
            << entry.path();
}

// The first feed has an archive holding only the signature file, and the second was never
// published. The caller gets the last source's error; the earlier one is found only in the log, in
// the order tried.
TEST_F(FfmpegInstallTest, ReportsMissingMembersAndEverySourceThatFailed) {
    publish("first/feed", ArchiveKind::Zip, "ffmpeg-win64-gpl.zip", {{"bin/ffmpeg.exe.sig", "signature"}});
    testing::LogCapture logged(log::bootstrap());
    auto r = run({source("First Feed", "first/feed", "win64-gpl.zip", ArchiveKind::Zip),
                  source("Second Feed", "second/feed", "win64-gpl.zip", ArchiveKind::Zip)});
    ASSERT_FALSE(r);
    const std::string second_error =
        fmt::format("HTTP status 404 for url ({})", feed.url("/repos/second/feed/releases/latest"));
    EXPECT_EQ(r.error().to_string(), second_error);
    EXPECT_EQ(logged.lines(),
              (std::vector<std::string>{
                  "warning source First Feed failed: ffmpeg.exe not found inside the zip archive",
                  "warning source Second Feed failed: " + second_error}));
    EXPECT_TRUE(temp_leftovers().empty());
    EXPECT_FALSE(fs::exists(paths::ffmpeg(app.path())));
}

TEST_F(FfmpegInstallTest, RefusesASecondDownloadWhileOneRuns) {
    std::promise<void> release;
    // A shared future can be copied into the server's hook, which then blocks the archive response
    // until the promise is set.
    std::shared_future<void> released = release.get_future().share();
    std::string bytes =
        publish("owner/feed", ArchiveKind::Zip, "ffmpeg-win64-gpl.zip", {{"bin/ffmpeg.exe", "new"}});
    feed.serve("/files/ffmpeg-win64-gpl.zip", Served(bytes).holding([released] { released.wait(); }));
    auto first = std::async(std::launch::async, [&] {
        return run({source("Feed", "owner/feed", "win64-gpl.zip", ArchiveKind::Zip)});
    });
    while (feed.requests().size() < 2) std::this_thread::yield();
    // The second call has no sources at all, so the busy answer must come before they are looked
    // at. Two requests, metadata and archive, mean the first download is already under way.
    auto second = download_ffmpeg(app.path(), {}, {});
    // Release before asserting: a failed assertion returns early, and the destructor of the async
    // future would then wait forever on a download still held.
    release.set_value();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), kFfmpegDownloadBusy);
    EXPECT_TRUE(first.get());
}

TEST_F(FfmpegInstallTest, SystemFfmpegIsLinkedWhenItAnswers) {
    if (sources_of_kind(ffmpeg_sources(default_ffmpeg_feeds()), FfmpegSource::Kind::SystemPath).empty())
        GTEST_SKIP() << "the program takes no FFmpeg of the system here, only downloads";
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no ffmpeg in /usr/bin";
    TempDir empty;
    // Searching just an empty folder keeps the machine's own PATH out of the result.
    FfmpegSource none{FfmpegSource::Kind::SystemPath, "system FFmpeg", {}, {}, ArchiveKind::Zip, "ffmpeg",
                      empty.path().string()};
    auto missing = run({none});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "no ffmpeg on the PATH");

    FfmpegSource system = none;
    // The doubled colon makes an empty entry between the two folders; the search must get past it
    // and still reach /usr/bin.
    system.search_path = empty.path().string() + "::/usr/bin";
    auto found = find_system_ffmpeg(system, paths::ffmpeg(app.path()));
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(found->path, "/usr/bin/ffmpeg");
    EXPECT_FALSE(found->version.empty());
    ASSERT_TRUE(run({system}));
    EXPECT_TRUE(fs::is_symlink(paths::ffmpeg(app.path())));
    EXPECT_EQ(fs::read_symlink(paths::ffmpeg(app.path())), "/usr/bin/ffmpeg");
    // Once linked, the link itself is not reported as the computer's FFmpeg a second time.
    system.search_path = (app.path() / "bin").string() + ":/usr/bin";
    // The app's bin folder is now searched first and holds the link. Passing the install path lets
    // the search recognise it and go on to the real program.
    found = find_system_ffmpeg(system, paths::ffmpeg(app.path()));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "/usr/bin/ffmpeg");
}

// The word ends at a space, a newline or the end of the text. Another program's name, an empty
// word or empty text gives no version.
TEST(FfmpegVersion, IsTheWordAfterTheProgramName) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers\nbuilt with gcc",
         "5.1.6-0+deb12u1"},
        {"ffmpeg version N-118385-g0225fe857d-20250127\n", "N-118385-g0225fe857d-20250127"},
        {"ffmpeg version 7.1", "7.1"},
        {"ffprobe version 5.1.6", std::nullopt},
        {"ffmpeg version \n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, version] : cases) EXPECT_EQ(ffmpeg_version_of(text), version) << text;
}

}  // namespace
}  // namespace marbloft
