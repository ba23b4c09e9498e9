#include "updates/download.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/commands.hpp"
#include "support/feed_server.hpp"
#include "support/test_app.hpp"
#include "support/test_support.hpp"
#include "updates/executable_check.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using testing::FeedServer;
using testing::Served;
using testing::TempDir;

void put(std::string& b, std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) b[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 64-bit little-endian ELF file of 4120 bytes: the header, one program header at 64 and one
// loadable segment covering the whole file.
std::string elf_bytes(std::uint8_t elf_class = 2, std::uint16_t machine = this_elf_machine(),
                      std::uint16_t type = 3) {
    std::string b(4120, 'x');
    std::fill_n(b.begin(), 120, '\0');
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = static_cast<char>(elf_class), b[5] = 1, b[6] = 1;
    put(b, 16, type, 2);
    put(b, 18, machine, 2);
    put(b, 32, 64, 8);             // e_phoff
    put(b, 54, 56, 2);             // e_phentsize
    put(b, 56, 1, 2);              // e_phnum
    put(b, 64, 1, 4);              // PT_LOAD
    put(b, 64 + 32, b.size(), 8);  // p_filesz
    put(b, 64 + 40, b.size(), 8);  // p_memsz
    return b;
}

// An ELF file edited at `at`: a field of `size` bytes set to `value`.
std::string elf_with(std::size_t at, std::uint64_t value, int size) {
    std::string b = elf_bytes();
    put(b, at, value, size);
    return b;
}

// A PE file of 1024 bytes: the header at `header`, no optional header, one section whose raw
// data fills the file from 512.
std::string pe_bytes(std::uint32_t header = 128, std::string signature = std::string("PE\0\0", 4)) {
    std::string b(1024, '\0');
    b[0] = 'M', b[1] = 'Z';
    put(b, 60, header, 4);
    if (header >= 64 && header < 512) {
        b.replace(header, 4, signature);
        put(b, header + 6, 1, 2);          // NumberOfSections
        put(b, header + 24 + 16, 512, 4);  // SizeOfRawData
        put(b, header + 24 + 20, 512, 4);  // PointerToRawData
    }
    return b;
}

TEST(ExecutableCheck, AcceptsOnlyExecutablesForTheirSystem) {
    TempDir dir;
    struct Case {
        bool windows;
        std::string bytes;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {true, pe_bytes(), nullptr},
        {true, "<html>not found</html>", "update is not a Windows executable"},
        {true, "", "update is not a Windows executable"},
        {true, pe_bytes(32), "invalid executable header offset"},
        {true, pe_bytes(128, std::string("NE\0\0", 4)), "invalid Windows executable signature"},
        {true, pe_bytes().substr(0, 40),
         "update is cut short: the DOS header ends at byte 64 but the file has 40 bytes"},
        {true, pe_bytes(1020),
         "update is cut short: the PE header ends at byte 1044 but the file has 1024 bytes"},
        {true, pe_bytes().substr(0, 180),
         "update is cut short: the section table ends at byte 192 but the file has 180 bytes"},
        {true, pe_bytes().substr(0, 1000),
         "update is cut short: section 1 ends at byte 1024 but the file has 1000 bytes"},
        {false, elf_bytes(), nullptr},
        {false, elf_bytes(2, this_elf_machine(), 2), nullptr},
        {false, "<!DOCTYPE html>", "update is not a Linux executable"},
        {false, pe_bytes(), "update is not a Linux executable"},
        {false, elf_bytes(1), "invalid executable header"},
        {false, elf_bytes(2, this_elf_machine(), 1), "invalid executable header"},
        {false, elf_bytes(2, 40), "invalid executable machine type"},
        {false, elf_bytes().substr(0, 10),
         "update is cut short: the ELF header ends at byte 64 but the file has 10 bytes"},
        // A download that stopped early: the program headers or the code are missing.
        {false, elf_bytes().substr(0, 100),
         "update is cut short: the program header table ends at byte 120 but the file has 100 bytes"},
        {false, elf_bytes().substr(0, 4000),
         "update is cut short: loadable segment 1 ends at byte 4120 but the file has 4000 bytes"},
        {false, elf_with(32, 0xFFFFFFFFFFFFFFF0ull, 8),
         "update is cut short: the program header table ends at byte 18446744073709551615 but the file has "
         "4120 bytes"},
        {false, elf_with(64 + 8, 0xFFFFFFFFFFFFFFF0ull, 8),
         "update is cut short: loadable segment 1 ends at byte 18446744073709551615 but the file has 4120 "
         "bytes"},
        {false, elf_with(56, 0, 2), "invalid executable header: no usable program header table"},
        {false, elf_with(64, 4, 4), "invalid executable header: no loadable segment"},
    };
    for (const auto& c : cases) {
        testing::write_text(dir / "candidate", c.bytes);
        auto r = c.windows ? check_windows_executable(dir / "candidate")
                           : check_linux_executable(dir / "candidate", this_elf_machine());
        if (c.error) {
            ASSERT_FALSE(r) << c.error;
            EXPECT_EQ(r.error().to_string(), c.error);
        } else {
            EXPECT_TRUE(r) << r.error().to_string();
        }
    }
    EXPECT_FALSE(check_linux_executable(dir / "absent", this_elf_machine()));
}

TEST(TrustedOrigin, AcceptsOnlyTheForgeOverHttpsOnPort443) {
    const TrustedOrigin origin = trusted_origin({"https://git.example.org", "owner"});
    struct Case {
        const char* url;
        bool trusted;
    } cases[] = {
        {"https://git.example.org/owner/marbloft/releases/download/v0.2.0/marbloft-linux-x86_64", true},
        {"https://git.example.org:443/a", true},
        {"https://GIT.example.org/a", true},
        {"http://git.example.org/a", false},
        {"https://other.example.org/a", false},
        {"https://git.example.org.evil.test/a", false},
        {"https://git.example.org:8443/a", false},
        {"https://user@git.example.org/a", false},
        {"https://user:secret@git.example.org/a", false},
        {"https://:secret@git.example.org/a", false},
    };
    for (const auto& c : cases) {
        auto r = is_trusted_url(c.url, origin);
        ASSERT_TRUE(r) << c.url;
        EXPECT_EQ(*r, c.trusted) << c.url;
    }
    EXPECT_FALSE(is_trusted_url("not a url", origin));
}

class UpdateDownloadTest : public ::testing::Test {
  protected:
    Result<> download(const std::string& url, std::optional<std::uint64_t> release_size = std::nullopt) {
        return download_update(app.path(), {feed.base(), "owner"}, url, release_size,
                               [this](std::uint64_t done, std::optional<std::uint64_t> total) {
                                   progress.emplace_back(done, total);
                               });
    }
    UpdateFiles files() const { return update_files(app.path(), static_cast<int>(::getpid())); }
    // Only the files an update leaves beside the program.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(app.path()))
            names.push_back(e.path().filename().string());
        return names;
    }

    TempDir app;
    FeedServer feed;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
};

TEST_F(UpdateDownloadTest, StagesAnExecutableAfterNineRedirects) {
    const std::string body = elf_bytes();
    for (int i = 1; i <= 9; ++i)
        feed.serve("/hop/" + std::to_string(i),
                   Served::redirect(i < 9 ? "/hop/" + std::to_string(i + 1) : feed.url("/marbloft")));
    feed.serve("/marbloft", Served(body));
    auto r = download(feed.url("/hop/1"));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(testing::read_text(files().staged), body);
    EXPECT_EQ(leftovers(), std::vector<std::string>{files().staged.filename().string()});
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(),
              std::make_pair(std::uint64_t(body.size()), std::optional<std::uint64_t>(body.size())));
    EXPECT_TRUE(pending_update(app.path()));
}

TEST_F(UpdateDownloadTest, RefusesAddressesAndRedirectsOutsideTheOrigin) {
    for (int i = 1; i <= 10; ++i)
        feed.serve("/hop/" + std::to_string(i), Served::redirect("/hop/" + std::to_string(i + 1)));
    feed.serve("/hop/11", Served(elf_bytes()));
    feed.serve("/away",
               Served::redirect("http://localhost" + feed.base().substr(feed.base().rfind(':')) + "/hop/11"));
    struct Case {
        std::string url;
        std::string error;
    } cases[] = {
        {feed.url("/hop/1"), kUpdateRedirectRefused},
        {feed.url("/away"), kUpdateRedirectRefused},
        {"http://127.0.0.1:1/marbloft", "refusing to download an update from http://127.0.0.1:1/marbloft"},
        {"http://user@127.0.0.1" + feed.base().substr(feed.base().rfind(':')) + "/hop/11",
         "refusing to download an update from http://user@127.0.0.1" +
             feed.base().substr(feed.base().rfind(':')) + "/hop/11"},
        {"::", "parsing update URL: Bad scheme"},
    };
    for (const auto& c : cases) {
        auto r = download(c.url);
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    // The chain stopped at the tenth redirect; the other host was never asked.
    auto requested = feed.requests();
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/hop/10"), 1);
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/hop/11"), 0);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateDownloadTest, FailedDownloadsLeaveNoPartFileAndKeepAnOlderStagedUpdate) {
    testing::write_text(files().staged, elf_bytes());
    feed.serve("/short", Served(elf_bytes()).announcing(elf_bytes().size() + 100));
    feed.serve("/page", Served("<!DOCTYPE html><html>Sign in</html>"));
    feed.serve("/gone", Served::error(404));
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {"/short", kUpdateSizeMismatch},
        {"/page", "checking the staged update: update is not a Linux executable"},
        {"/gone", "HTTP status 404 for url (" + feed.url("/gone") + ")"},
    };
    for (const auto& c : cases) {
        auto r = download(feed.url(c.path));
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().to_string(), c.error);
        EXPECT_EQ(leftovers(), std::vector<std::string>{files().staged.filename().string()}) << c.path;
    }
    EXPECT_TRUE(pending_update(app.path()));
}

TEST_F(UpdateDownloadTest, TakesOnlyTheWholeFileTheReleaseListsAndKeepsAnOlderStagedUpdate) {
    const std::string body = elf_bytes();
    testing::write_text(files().staged, body);
    auto answer = [](int status, std::string bytes) {
        Served s(std::move(bytes));
        s.status = status;
        return s;
    };
    feed.serve("/whole", Served(body));
    feed.serve("/whole-unannounced", Served(body).without_length());
    feed.serve("/partial", answer(206, body));
    feed.serve("/no-location", Served::error(302));
    feed.serve("/truncated", Served(body.substr(0, 100)));
    feed.serve("/huge", Served(body).announcing(kMaxUpdateBytes + 1));
    const auto size = std::uint64_t(body.size());
    const std::string release_mismatch =
        "update download size did not match the release (it lists {} bytes, the download has {})";
    struct Case {
        std::string path;
        std::optional<std::uint64_t> release_size;
        std::string error;
    } cases[] = {
        {"/partial", std::nullopt, "update download answered with HTTP status 206 instead of the file"},
        {"/no-location", std::nullopt, "update redirect (HTTP status 302) did not say where to go"},
        {"/truncated", std::nullopt,
         "checking the staged update: update is cut short: the program header table ends at byte 120 but "
         "the file has 100 bytes"},
        {"/truncated", size, fmt::format(fmt::runtime(release_mismatch), size, 100)},
        {"/whole", size + 1, fmt::format(fmt::runtime(release_mismatch), size + 1, size)},
        {"/whole-unannounced", size + 1, fmt::format(fmt::runtime(release_mismatch), size + 1, size)},
        {"/whole-unannounced", size - 1, fmt::format(fmt::runtime(release_mismatch), size - 1, size)},
        {"/huge", std::nullopt, kUpdateTooLarge},
        {"/whole", kMaxUpdateBytes + 1, kUpdateTooLarge},
    };
    for (const auto& c : cases) {
        auto r = download(feed.url(c.path), c.release_size);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().to_string(), c.error) << c.path;
        EXPECT_EQ(leftovers(), std::vector<std::string>{files().staged.filename().string()}) << c.path;
        EXPECT_EQ(testing::read_text(files().staged), body) << c.path;
    }

    // Without a Content-Length the release's size is the length to expect.
    progress.clear();
    auto whole = download(feed.url("/whole-unannounced"), size);
    ASSERT_TRUE(whole) << whole.error().to_string();
    EXPECT_EQ(progress.back(), std::make_pair(size, std::optional<std::uint64_t>(size)));
    EXPECT_TRUE(pending_update(app.path()));
}

TEST_F(UpdateDownloadTest, ACopyInstalledByAPackageLeavesTheUpdateToThePackageManager) {
    testing::TestApp installed;  // its files are kept apart from the executable, as an installed copy's
    feed.serve("/marbloft", Served(elf_bytes()));
    ASSERT_TRUE(download_update(installed.dir.path(), {feed.base(), "owner"}, feed.url("/marbloft"),
                                std::nullopt, [](std::uint64_t, std::optional<std::uint64_t>) {}));
    auto r = invoke_command(*installed.app, "apply_update", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().to_string(),
        "this copy of Marbloft was installed by a package: update it with the system's package manager");
    EXPECT_TRUE(pending_update(installed.dir.path()));
}

TEST_F(UpdateDownloadTest, OneUpdateOperationAtATime) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    feed.serve("/slow", Served(elf_bytes()).holding([released] { released.wait(); }));
    auto first = std::async(std::launch::async, [&] { return download(feed.url("/slow")); });
    while (feed.requests().empty()) std::this_thread::yield();

    auto second = download(feed.url("/slow"));
    testing::TestApp test_app;
    auto apply = invoke_command(*test_app.app, "apply_update", nullptr);
    release.set_value();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "another update operation is in progress");
    ASSERT_FALSE(apply);
    EXPECT_EQ(apply.error().to_string(), "another update operation is in progress");
    EXPECT_TRUE(first.get());
}

TEST(PendingUpdate, NeedsAStagedExecutable) {
    testing::TestApp t;
    auto pending = [&] { return invoke_command(*t.app, "pending_update", nullptr).value(); };
    EXPECT_EQ(pending(), false);
    const auto staged = update_files(t.dir.path(), 0).staged;
    testing::write_text(staged, "");
    EXPECT_EQ(pending(), false);
    testing::write_text(staged, elf_bytes());
    EXPECT_EQ(pending(), true);
}

}  // namespace
}  // namespace marbloft
