/*
 * Checks how the settings are loaded, saved and converted to TOML and JSON, using real files in a
 * temporary folder for each test. Loading turns a missing file into defaults and a broken one into
 * a backup plus defaults, and the tests then look at what is left on disk. The rule behind most of
 * them is that the user's text is not replaced by a load unless a complete backup exists. Saving
 * is held to refusing bad values and leaving no partial file behind.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Whole seconds since the epoch, the same unit as the number in the backup names, so the two can
// be compared directly.
std::int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Lists both stamped backups and the plain config.toml.bak, by name only and without entering
// subfolders. The order is whatever the directory gives, so callers rely on it only for none or
// one.
std::vector<std::string> backups_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().ends_with(".bak")) out.push_back(e.path().filename().string());
    return out;
}

TEST(ConfigFile, MissingFileIsCreatedWithDefaults) {
    TempDir dir;
    auto cfg = load_or_create_config(dir / "config.toml");
    ASSERT_TRUE(cfg) << cfg.error().to_string();
    EXPECT_EQ(*cfg, Config{});
    // The file is parsed again because equal defaults in memory would not show that the defaults
    // were written correctly.
    auto reread = parse_config_toml(read_text(dir / "config.toml"));
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, Config{});
}

TEST(ConfigFile, EmptyFileLoadsDefaultsAndIsNotRewritten) {
    TempDir dir;
    write_text(dir / "config.toml", "");
    auto cfg = load_or_create_config(dir / "config.toml");
    ASSERT_TRUE(cfg);
    EXPECT_EQ(*cfg, Config{});
    // An empty file is valid and counts as all keys missing. Loading must not fill it in, since
    // only a missing or broken file is written.
    EXPECT_EQ(read_text(dir / "config.toml"), "");
}

TEST(ConfigFile, MissingKeysTakeDefaults) {
    auto cfg = parse_config_toml("[capture]\ndefault_fps = 50\n");
    ASSERT_TRUE(cfg);
    Config expected;
    expected.capture.default_fps = 50;
    EXPECT_EQ(*cfg, expected);
}

TEST(ConfigFile, ParseErrors) {
    // Each text breaks one rule: an unknown name for a choice, a wrong type, a negative number,
    // 4294967296 (one past the largest 32-bit unsigned value), a repeated key, a plain value where
    // a table belongs, or broken syntax.
    const char* bad[] = {
        "[capture]\ncapture_quality = \"ultra\"\n",
        "[capture]\ndefault_fps = \"thirty\"\n",
        "[capture]\ndefault_fps = -1\n",
        "[capture]\ndefault_fps = 4294967296\n",
        "[capture]\ndefault_fps = 30\ndefault_fps = 60\n",
        "theme = \"blue\"\n",
        "capture = 3\n",
        "[hotkeys]\nstart = 5\n",
        "[export\n",
    };
    for (auto* text : bad) EXPECT_FALSE(parse_config_toml(text)) << text;
    // Unknown keys are accepted both at the top level and inside a table, so a file with extra
    // settings is not treated as broken and replaced.
    EXPECT_TRUE(parse_config_toml("unknown = 1\n[capture]\nfuture_key = true\n"));
}

TEST(ConfigFile, BrokenFileIsBackedUpAndReplacedWithDefaults) {
    TempDir dir;
    const std::string broken = "[capture]\ncapture_quality = \"ultra\"\n";
    write_text(dir / "config.toml", broken);
    // Taken before the load, so the stamp in the backup name cannot be earlier than this.
    auto before = now_secs();
    auto cfg = load_or_create_config(dir / "config.toml");
    ASSERT_TRUE(cfg);
    EXPECT_EQ(*cfg, Config{});
    auto backups = backups_in(dir.path());
    ASSERT_EQ(backups.size(), 1u);
    // Cuts out the digits between "config-" (7 characters) and ".toml.bak" (9). The name is then
    // rebuilt from the number, which shows that nothing else was in it.
    auto secs = std::stoll(backups[0].substr(7, backups[0].size() - 7 - 9));
    EXPECT_GE(secs, before);
    EXPECT_EQ(backups[0], fmt::format("config-{}.toml.bak", secs));
    EXPECT_EQ(read_text(dir / backups[0]), broken);
    EXPECT_EQ(*parse_config_toml(read_text(dir / "config.toml")), Config{});

    // A second broken file within the same second falls back to config.toml.bak.
    write_text(dir / "config.toml", broken);
    // Takes the stamped name for every second from the first backup to one past the present.
    // Whichever of these seconds the load runs in, its first choice is occupied and it has to use
    // the plain name.
    for (auto s = secs; s <= now_secs() + 1; ++s)
        write_text(dir / fmt::format("config-{}.toml.bak", s), broken);
    ASSERT_TRUE(load_or_create_config(dir / "config.toml"));
    EXPECT_EQ(read_text(dir / "config.toml.bak"), broken);
}

// Searches subfolders too, because the backup names in the next test are folders and a partial
// copy could end up inside one.
std::vector<std::string> part_files_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().ends_with(".part")) out.push_back(e.path().string());
    return out;
}

TEST(ConfigFile, BrokenFileStaysWhenNoBackupCanBeMade) {
    TempDir dir;
    const std::string broken = "# my settings\n[capture]\ndefault_fps = 50\ncapture_quality = \"ultra\"\n";
    write_text(dir / "config.toml", broken);
    // Both backup names are taken by folders (the stamped one for every second this test may see).
    for (auto s = now_secs(); s <= now_secs() + 30; ++s)
        fs::create_directory(dir / fmt::format("config-{}.toml.bak", s));
    fs::create_directory(dir / "config.toml.bak");

    for (int start = 0; start < 2; ++start) {  // a later start does not replace it either
        auto cfg = load_or_create_config(dir / "config.toml");
        ASSERT_TRUE(cfg) << cfg.error().to_string();
        // The app still starts with defaults, but only in memory: the file with the user's comment
        // and valid settings stays as it was.
        EXPECT_EQ(*cfg, Config{});
        EXPECT_EQ(read_text(dir / "config.toml"), broken);
        EXPECT_TRUE(part_files_in(dir.path()).empty());
        // Copying a file onto a folder name can place the copy inside it, so the folder must still
        // be empty.
        EXPECT_TRUE(fs::is_empty(dir / "config.toml.bak"));
    }

    // Saving settings is what replaces it.
    Config chosen;
    chosen.theme = Theme::Light;
    // An explicit save is the user's choice, so it may replace the broken file even though no
    // backup exists.
    ASSERT_TRUE(save_config_file(chosen, dir / "config.toml"));
    EXPECT_EQ(*parse_config_toml(read_text(dir / "config.toml")), chosen);
}

// The program itself under a file-size limit too small for a copy of the broken file: the copy
// fails part way, so the file must be left as it is.
TEST(ConfigFile, BrokenFileStaysWhenItsBackupIsCutShort) {
    TempDir dir;
    fs::copy_file(testing::built_program(), dir / "marbloft");
    std::string broken = "theme = \"purple\"\n";
    while (broken.size() < 6000) broken += "# a comment that keeps the file large enough to be cut short\n";
    write_text(dir / "config.toml", broken);

    // The shell takes the argument after the script as $0, which here is the program copied next
    // to config.toml. exec keeps both the size limit and the ignored signal. Two blocks are at
    // most 2 KiB, while the broken file has at least 6000 bytes, so a full copy cannot fit.
    ProcessOptions run;
    run.program = "/bin/sh";
    // Writes past the limit fail with EFBIG instead of ending the program (SIGXFSZ ignored).
    run.args = {"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" invoke get_config",
                (dir / "marbloft").string()};
    run.env = {{"DISPLAY", std::nullopt}};
    run.out = Stdio::Pipe;
    run.err = Stdio::Pipe;
    auto out = run_captured(run).value();
    // A failed backup is not a failed start: the command still prints the default settings and
    // exits normally. The checks after it make sure that neither a cut-off backup nor a partial
    // file is left.
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, config_to_json(Config{}).dump() + "\n");
    EXPECT_EQ(read_text(dir / "config.toml"), broken);
    EXPECT_TRUE(backups_in(dir.path()).empty());
    EXPECT_TRUE(part_files_in(dir.path()).empty());
}

// Both loading and saving must look at the file type before opening. Reading /dev/zero never
// reaches an end, and opening a pipe can block until another process opens the other side, so a
// late check could hang the program.
TEST(ConfigFile, SomethingOtherThanAFileIsRefusedAndLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        fs::file_type type;  // what stays there
        const char* kind;
    } cases[] = {
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, fs::file_type::directory,
         "a folder, not a file"},
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         fs::file_type::fifo, "a named pipe, not a file"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         fs::file_type::symlink, "a device, not a file"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path path = dir / "config.toml";
        c.make(path);
        // Loading and saving share this sentence; saving only puts its own words in front.
        const std::string refused =
            fmt::format("{} is {}; move it aside so the settings can be kept there", path.string(), c.kind);

        auto loaded = load_or_create_config(path);
        ASSERT_FALSE(loaded) << c.what;
        EXPECT_EQ(loaded.error().to_string(), refused) << c.what;

        auto saved = save_config_file(Config{}, path);
        ASSERT_FALSE(saved) << c.what;
        EXPECT_EQ(saved.error().to_string(), "the settings were not saved: " + refused) << c.what;

        // symlink_status looks at the link itself. Following it would report the device, and a
        // link replaced by something else could go unnoticed.
        EXPECT_EQ(fs::symlink_status(path).type(), c.type) << c.what;
        EXPECT_TRUE(backups_in(dir.path()).empty()) << c.what;
        EXPECT_FALSE(fs::exists(dir / "config.toml.part")) << c.what;
    }
}

TEST(ConfigFile, OldBackupsArePruned) {
    TempDir dir;
    const auto now = now_secs();
    // The ages of 29 and 31 days lie on either side of the limit, each a full day or more away
    // from it if the limit is 30. A stamp with a plus sign still reads as a number, so that file
    // is pruned as well.
    const std::string old31 = fmt::format("config-{}.toml.bak", now - 31 * 86400);
    const std::string old31plus = fmt::format("config-+{}.toml.bak", now - 31 * 86400);
    const std::string young29 = fmt::format("config-{}.toml.bak", now - 29 * 86400);
    const std::string future = fmt::format("config-{}.toml.bak", now + 86400);
    // Names without a usable stamp must survive: the plain backup, an empty or partly numeric
    // stamp, and a number too large for 64 bits. The last has a very old stamp but a different
    // ending, so it is not one of the backups.
    const char* never[] = {"config.toml.bak",
                           "config-.toml.bak",
                           "config-+.toml.bak",
                           "config-12x.toml.bak",
                           "config-99999999999999999999999.toml.bak",
                           "config-5.toml.bak.old"};
    for (const auto& n : {old31, old31plus, young29, future}) write_text(dir / n, "x");
    for (auto* n : never) write_text(dir / n, "x");
    // Pruning happens as part of a load, even when the settings file is missing and has to be
    // created.
    ASSERT_TRUE(load_or_create_config(dir / "config.toml"));
    EXPECT_FALSE(fs::exists(dir / old31));
    EXPECT_FALSE(fs::exists(dir / old31plus));
    EXPECT_TRUE(fs::exists(dir / young29));
    EXPECT_TRUE(fs::exists(dir / future));
    for (auto* n : never) EXPECT_TRUE(fs::exists(dir / n)) << n;
}

TEST(ConfigFile, NonUtf8FileIsBackedUpLikeAnyBrokenFile) {
    TempDir dir;
    const std::string broken = "theme = \"dark\xff\"\n";
    write_text(dir / "config.toml", broken);
    auto cfg = load_or_create_config(dir / "config.toml");
    ASSERT_TRUE(cfg) << cfg.error().to_string();
    EXPECT_EQ(*cfg, Config{});
    auto backups = backups_in(dir.path());
    ASSERT_EQ(backups.size(), 1u);
    // The backup must hold the original bytes, including the 0xFF that is not valid UTF-8, instead
    // of a repaired text.
    EXPECT_EQ(read_text(dir / backups[0]), broken);
}

TEST(ConfigFile, SaveRoundTripsEverythingAndLeavesNoPartFile) {
    TempDir dir;
    Config c;
    // Every export and capture value differs from its default, so a field that saving or parsing
    // forgets comes back as the default and breaks the comparison. The quotes and the backslash
    // further down check the escaping of strings.
    c.export_ = {ExportFormat::Mp4, GifDither::Bayer, WebmCodec::Av1, Mp4Codec::H265, false};
    c.capture = {60, false, true, CaptureQuality::Full, true, 5, false};
    c.last_export = {ExportFormat::Webm, 3'145'728, "framerate"};
    c.hotkeys = {"Ctrl+Shift+R", std::nullopt, "Alt+\"Q\\", "F6"};
    c.updates.check_on_launch = false;
    c.output_dir = "exports/my \"clips\"";
    c.theme = Theme::Light;
    c.screen_cast.restore_token = "0a1b-\"token\"";
    ASSERT_TRUE(save_config_file(c, dir / "config.toml"));
    EXPECT_FALSE(fs::exists(dir / "config.toml.part"));
    auto text = read_text(dir / "config.toml");
    // TOML has no null, so an unset hotkey can only be expressed by leaving its key out.
    EXPECT_EQ(text.find("stop ="), std::string::npos) << "unset keys are left out";
    auto back = parse_config_toml(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c);

    // The desktop's screen-sharing permission is the recording's own, not the pages'.
    auto json_back = config_from_json(nlohmann::json::parse(config_to_json(c).dump()));
    ASSERT_TRUE(json_back);
    // The JSON form does not carry this part, so it is reset to its default before comparing.
    // Everything else must survive the trip through text.
    c.screen_cast = {};
    EXPECT_EQ(*json_back, c);
}

TEST(ConfigFile, InvalidUtf8OutputDirIsRefusedAndFileKept) {
    TempDir dir;
    write_text(dir / "config.toml", "theme = \"light\"\n");
    Config c;
    c.output_dir = std::string("out\xff");
    // The path is rejected before the existing file is touched, so a failed save costs the user
    // nothing already stored.
    auto r = save_config_file(c, dir / "config.toml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_text(dir / "config.toml"), "theme = \"light\"\n");
}

TEST(ConfigJson, ShapeAndStrictTypes) {
    auto j = config_to_json(Config{});
    // The comparison is on the text, so it fixes the order of the keys as well as their values.
    // Unset settings appear as null here, unlike in the TOML file where they are left out.
    EXPECT_EQ(
        j.dump(),
        R"({"export":{"default_format":"gif","gif_dither":"floyd_steinberg","webm_codec":"vp9","mp4_codec":"h264","remember_last":true},)"
        R"("capture":{"default_fps":30,"capture_cursor":true,"capture_audio":false,"capture_quality":"auto","limit_capture_fps":false,)"
        R"("countdown_secs":0,"hide_while_recording":true},)"
        R"("hotkeys":{"start":null,"stop":null,"pause":null,"area":null},"updates":{"check_on_launch":true},)"
        R"("last_export":{"format":null,"target_bytes":null,"gif_budget_mode":null},"output_dir":null,"theme":"dark"})");
    const char* bad[] = {R"({"capture":{"default_fps":"30"}})",
                         R"({"capture":{"default_fps":-5}})",
                         R"({"export":{"default_format":"avi"}})",
                         R"({"hotkeys":{"start":7}})",
                         R"({"capture":{"countdown_secs":4}})",  // only off, 3 or 5 seconds
                         R"({"updates":[]})",
                         R"({"last_export":{"format":"avi"}})",
                         R"({"last_export":{"target_bytes":-1}})",
                         R"({"last_export":{"gif_budget_mode":"fastest"}})",
                         R"([])"};
    // One bad value rejects the whole object rather than falling back to a default for that key.
    // This includes a value of the right type outside its allowed set, such as a countdown of 4.
    for (auto* text : bad) EXPECT_FALSE(config_from_json(nlohmann::json::parse(text))) << text;
    // Missing keys are allowed, in contrast to wrong ones, so a caller may send only the theme.
    auto partial = config_from_json(nlohmann::json::parse(R"({"theme":"light"})"));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->theme, Theme::Light);
}

}  // namespace
}  // namespace marbloft
