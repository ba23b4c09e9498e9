/*
 * Installs and removes a launcher entry and its two icons under a user's data folder. Installing
 * puts the program's quoted path into the template's Exec line and then writes the files; removing
 * deletes the same files and the folders this leaves empty. Both take their paths from
 * entry_layout, so a file added there is covered by both.
 */
#include "app/desktop_entry.hpp"

#include <fmt/format.h>

#include "app/desktop.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace marbloft {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemplateProgram = "Exec=marbloft";

struct EntryFile {
    fs::path relative;
    std::string_view content;  // empty for the entry, whose text depends on the program's path
};

// The entry has to stay first, because install_desktop_entry returns the front path as its result.
std::vector<EntryFile> entry_layout() {
    const std::string id(kDesktopAppId);
    return {{fs::path("applications") / (id + ".desktop"), {}},
            {fs::path("icons") / "hicolor" / "scalable" / "apps" / (id + ".svg"), program_icon_svg()},
            {fs::path("icons") / "hicolor" / "256x256" / "apps" / (id + ".png"), program_icon_png()}};
}

// "/a/b/" as "/a/b", so that walking up from a file inside meets it.
fs::path folder(fs::path p) {
    // Normalizing keeps a trailing slash as an empty file name, which parent_path() then drops. A
    // bare root has no relative part and is returned as it is.
    p = p.lexically_normal();
    return p.has_filename() || !p.has_relative_path() ? p : p.parent_path();
}

}  // namespace

Result<fs::path> user_data_home() {
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and HOME decides
    // instead.
    if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
        return folder(*xdg);
    auto home = environment_variable("HOME");
    if (!home || home->empty() || !fs::path(*home).is_absolute())
        return fail("cannot find your home folder (HOME is not set)");
    return folder(fs::path(*home) / ".local" / "share");
}

// Escapes in two passes, for the Exec quoting and then for the string value around it. A folder
// named a$b becomes a\$b after the first pass and a\\$b after the second; a single backslash ends
// up as four.
Result<std::string> desktop_exec_argument(const fs::path& program) {
    const std::string text = path_text(program);
    if (!is_valid_utf8(text)) return fail("the program's path is not UTF-8 text: {}", text);
    std::string quoted = "\"";
    for (const char c : text) {
        // The cast matters where char is signed: bytes of non-ASCII UTF-8 letters would be
        // negative and be taken for control characters. A newline let through would end the Exec
        // line early.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return fail("the program's path has a control character: {}", text);
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';  // a field code otherwise
        quoted += c;
    }
    quoted += '"';
    // The key's value is read as a string first, where a backslash escapes the next character.
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

Result<std::string> desktop_entry_text(const fs::path& program) {
    const std::string argument = MB_TRY(desktop_exec_argument(program));
    const std::string_view in = desktop_entry_template();
    std::string out;
    bool has_exec = false;
    std::size_t at = 0;
    while (at < in.size()) {
        std::size_t end = in.find('\n', at);
        // The line keeps its newline, so copied lines come out unchanged; a last line without one
        // ends at the end of the text.
        end = end == std::string_view::npos ? in.size() : end + 1;
        const std::string_view line = in.substr(at, end - at);
        // substr throws when the start lies past the end, so the offset is capped for lines
        // shorter than the prefix.
        const std::string_view after = line.substr(std::min(line.size(), kTemplateProgram.size()));
        // The character after the name must end the word: "Exec=marbloft --x" gets the new path
        // and keeps " --x", while "Exec=marbloft-x" is copied as it stands.
        if (line.starts_with(kTemplateProgram) && (after.empty() || after[0] == ' ' || after[0] == '\n')) {
            out += fmt::format("Exec={}{}", argument, after);
            has_exec = true;
        } else {
            out += line;
        }
        at = end;
    }
    if (!has_exec) return fail("the built-in desktop entry has no Exec key");
    return out;
}

std::vector<fs::path> desktop_entry_files(const fs::path& data_home) {
    std::vector<fs::path> files;
    for (const auto& f : entry_layout()) files.push_back(data_home / f.relative);
    return files;
}

Result<fs::path> install_desktop_entry(const fs::path& program, const fs::path& data_home) {
    if (this_os() != OsFamily::Linux) return fail("launcher entries are made for Linux desktops only");
    // Built before anything is written, so a path that cannot be quoted leaves the data folder
    // untouched.
    const std::string entry = MB_TRY(desktop_entry_text(program));
    for (const auto& f : entry_layout()) {
        const fs::path path = data_home / f.relative;
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return fail(
                Error(ec.message()).context(fmt::format("creating {}", path_text(path.parent_path()))));
        MB_TRY_VOID(context(atomic_replace(path, f.content.empty() ? std::string_view(entry) : f.content),
                            fmt::format("writing {}", path_text(path))));
    }
    return data_home / entry_layout().front().relative;
}

// The result is true when at least one file was deleted. A file that is already gone is no error,
// so removing twice gives true and then false.
Result<bool> remove_desktop_entry(const fs::path& data_home_given) {
    const fs::path data_home = folder(data_home_given);
    bool removed = false;
    // Removing a folder fails while something is in it, which ends the climb. After the SVG, its
    // apps and scalable folders can go but hicolor still holds the PNG's folder; after the PNG,
    // hicolor and icons can go too.
    for (const fs::path& path : desktop_entry_files(data_home)) {
        std::error_code ec;
        if (fs::remove(path, ec)) removed = true;
        if (ec) return fail(Error(ec.message()).context(fmt::format("removing {}", path_text(path))));
        // The folders that held only this file go too (a folder with anything else in it stays).
        for (fs::path dir = path.parent_path(); dir != data_home && dir.has_relative_path();
             dir = dir.parent_path())
            if (!fs::remove(dir, ec)) break;
    }
    return removed;
}

}  // namespace marbloft
