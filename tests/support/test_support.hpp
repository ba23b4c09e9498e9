// Shared helpers for the test programs.
#pragma once

#include <filesystem>
#include <string>

namespace marbloft::testing {

// A fresh empty folder removed when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The program this build made, and the checkout it was built from. They live in one generated
// file, so the other test sources compile the same in every checkout (and hit the compiler cache).
const std::filesystem::path& built_program();
const std::filesystem::path& source_folder();
// The child program of the process tests (tests/support/child_program.cpp).
const std::filesystem::path& child_program();
// The program the stand-ins of support/stand_in.hpp are copies of.
const std::filesystem::path& stand_in_program();
// The FFmpeg the tests run: the system's on Linux, the cross-built one under Wine.
const std::filesystem::path& test_ffmpeg();
// Makes bin/ffmpeg of the application folder `app_dir` the tests' FFmpeg: a symbolic link, or
// a copy of its own where no symbolic link can be made.
void place_test_ffmpeg(const std::filesystem::path& app_dir);
// The fake desktop portal backend of the Wayland tests (empty where it is not built).
const std::filesystem::path& fake_portal_backend();

// The system's reason why a program that is not there cannot be started.
std::string missing_program_reason();

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

}  // namespace marbloft::testing
