#include "support/test_support.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/paths.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace marbloft::testing {

TempDir::TempDir() {
    // A random name, taken only when no folder of that name is there yet.
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[8];
        if (!secure_random(bytes, sizeof bytes))
            throw std::runtime_error("no random bytes for a folder name");
        std::string name = "marbloft-test-";
        for (unsigned char b : bytes) name += fmt::format("{:02x}", b);
        const auto candidate = std::filesystem::temp_directory_path() / name;
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("could not make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void place_test_ffmpeg(const std::filesystem::path& app_dir) {
    const auto target = paths::ffmpeg(app_dir);
    std::filesystem::create_directories(target.parent_path());
    std::error_code ec;
    std::filesystem::create_symlink(test_ffmpeg(), target, ec);
    if (!ec) return;
    // Wine makes no symbolic links. A hard link would not do there: Windows refuses to delete a
    // program's file while any process runs it, through whichever of its names, so a test that
    // removes its bin/ffmpeg.exe would fail whenever another test runs the shared FFmpeg.
    std::filesystem::copy_file(test_ffmpeg(), target);
}

std::string missing_program_reason() {
    if (this_os() == OsFamily::Linux) return "No such file or directory";
    TempDir dir;
    ProcessOptions o;
    o.program = dir / executable_file_name("missing");
    auto started = Process::spawn(o);
    return started ? "(started)" : started.error().to_string();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace marbloft::testing
