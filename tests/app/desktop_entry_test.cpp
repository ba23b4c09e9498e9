/*
 * Checks the text of the desktop entry, its installation into a data folder and its removal. The
 * first test covers quoting as pure text, the second installs and removes through the functions,
 * and the third does the same by running the built program with a temporary home. Removal is
 * judged by listing what remains, so both a forgotten file and one deleted in excess show up.
 */
#include "app/desktop_entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Two layers of escaping add up. A dollar sign becomes \$ for the shell and then \\$ in the file,
// and a single backslash becomes two and then four.
TEST(DesktopEntry, ExecArgumentSurvivesTheEntryAndShellQuoting) {
    // What the file holds: quoted, the shell's special characters escaped, then every backslash
    // doubled for the key's string escapes; % doubled so it is not a field code.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/marbloft/marbloft", R"("/opt/marbloft/marbloft")"},
        {"/home/a b/marbloft", R"("/home/a b/marbloft")"},
        {"/x/$HOME/`id`/m", R"("/x/\\$HOME/\\`id\\`/m")"},
        {"/x/\"q\"/m", R"("/x/\\"q\\"/m")"},
        {"/x/back\\slash/m", R"("/x/back\\\\slash/m")"},
        {"/x/100%/m", R"("/x/100%%/m")"},
        {"/x/caf\xc3\xa9/m", "\"/x/caf\xc3\xa9/m\""},
    };
    for (const auto& [path, want] : cases) {
        auto got = desktop_exec_argument(path);
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(*got, want) << path;
    }
    // A line break, a tab and a byte that is not valid UTF-8 are refused outright and not escaped.
    for (const char* bad : {"/x/line\nbreak/m", "/x/tab\t/m", "/x/\xff/m"})
        EXPECT_FALSE(desktop_exec_argument(bad)) << bad;

    auto text = desktop_entry_text("/p q/marbloft");
    ASSERT_TRUE(text);
    // The searches include the line breaks on both sides, so the whole line must match. The second
    // one finds the toggle action, which needs the same full path.
    EXPECT_NE(text->find("\nExec=\"/p q/marbloft\"\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\nExec=\"/p q/marbloft\" toggle\n"), std::string::npos) << *text;
    EXPECT_EQ(text->find("Exec=marbloft"), std::string::npos);
}

TEST(DesktopEntry, RemovingTakesOnlyWhatInstallingWrote) {
    TempDir home;
    const fs::path data = home / "share";
    // Another program's icon in the same folder stays, and so does the folder.
    testing::write_text(data / "icons/hicolor/256x256/apps/other.png", "x");
    auto entry = install_desktop_entry("/opt/m/marbloft", data);
    ASSERT_TRUE(entry) << entry.error().to_string();
    for (const auto& f : desktop_entry_files(data)) EXPECT_GT(fs::file_size(f), 0u) << f;
    EXPECT_EQ(*entry, desktop_entry_files(data).front());
    // Installing again (the folder moved) replaces the entry.
    ASSERT_TRUE(install_desktop_entry("/elsewhere/marbloft", data));
    EXPECT_NE(testing::read_text(*entry).find("Exec=\"/elsewhere/marbloft\""), std::string::npos);

    // Joining an empty path adds a trailing separator, which must not confuse the removal. The
    // result is true when something was removed, and the repeated call below gives false.
    EXPECT_EQ(remove_desktop_entry(data / "").value(), true);
    std::vector<fs::path> left;
    for (const auto& e : fs::recursive_directory_iterator(home.path())) left.push_back(e.path());
    std::sort(left.begin(), left.end());
    // The icon folders stay because they still hold the other program's file, while folders left
    // empty by the removal are gone.
    EXPECT_EQ(left, (std::vector<fs::path>{
                        data, data / "icons", data / "icons/hicolor", data / "icons/hicolor/256x256",
                        data / "icons/hicolor/256x256/apps", data / "icons/hicolor/256x256/apps/other.png"}));
    EXPECT_EQ(remove_desktop_entry(data).value(), false);
}

// Through the program: the entry it writes passes the desktop's validator, points at where the
// program lies, and removing it leaves no file behind.
TEST(DesktopEntry, ProgramInstallsAndRemovesTheUsersEntry) {
    // The program lies outside the home folder, so the listing at the end sees only what the
    // program wrote there.
    TempDir dir, home;
    fs::create_directories(dir / "my tools");
    const fs::path program = dir / "my tools" / "marbloft";
    fs::copy_file(testing::built_program(), program);
    auto run = [&](const char* flag) {
        ProcessOptions o;
        o.program = program;
        o.args = {flag};
        // The variables given as nullopt must not be inherited: a real XDG_DATA_HOME would send
        // the entry elsewhere than under this home.
        o.env = {
            {"HOME", path_text(home.path())}, {"XDG_DATA_HOME", std::nullopt}, {"DISPLAY", std::nullopt}};
        return run_captured(o).value();
    };
    auto out = run("--install-desktop-entry");
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const fs::path entry = home / ".local/share/applications/org.marbloft.Marbloft.desktop";
    EXPECT_NE(out.out.find(path_text(entry)), std::string::npos) << out.out;
    EXPECT_NE(testing::read_text(entry).find("Exec=\"" + path_text(program) + "\"\n"), std::string::npos);
    // Where the validator is not installed, its checks are skipped and the test goes on.
    if (auto validator = find_on_search_path("desktop-file-validate", program_search_path())) {
        ProcessOptions v;
        v.program = *validator;
        v.args = {path_text(entry)};
        auto checked = run_captured(v).value();
        EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
        // Empty output is required too, so a mere warning fails the test even with exit code 0.
        EXPECT_EQ(checked.out + checked.err, "");
    }
    out = run("--remove-desktop-entry");
    ASSERT_EQ(out.exit_code, 0) << out.err;
    // Empty folders may remain; only regular files count as left behind.
    for (const auto& e : fs::recursive_directory_iterator(home.path()))
        EXPECT_FALSE(e.is_regular_file()) << e.path() << " is left behind";
}

}  // namespace
}  // namespace marbloft
