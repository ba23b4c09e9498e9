/*
 * Converts paths to and from UTF-8 text and reads or removes whole files; a failed read comes back
 * as an error that names the path.
 */
#include "core/files.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace marbloft {

fs::path part_path(const fs::path& path) {
    fs::path p = path;
    // `+=` extends the last component, so `a/clip.mp4` becomes `a/clip.mp4.part` in the same
    // directory; `/=` would add a new component.
    p += ".part";
    return p;
}

std::string path_text(const fs::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

Result<fs::path> path_from_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail("a path cannot contain a NUL character");
    // UTF-8 on every system (a plain string would be read in the local code page on Windows).
    return fs::path(std::u8string(text.begin(), text.end()));
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing.
    if (!path.empty()) fs::remove(path, ignored);
}

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(os_error(errno).context(fmt::format("reading {}", path_text(path))));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return fail(os_error(errno).context(fmt::format("reading {}", path_text(path))));
    return std::move(ss).str();
}

}  // namespace marbloft
