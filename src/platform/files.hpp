// Files through the operating system: one owner of an open file, and the whole-file operations
// that never leave a half-written file at the destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marbloft {

enum class FileMode {
    Read,
    Write,      // created or truncated
    CreateNew,  // created; fails when the file exists
};

// The permissions of a file the program creates.
enum class FileKind { Regular, Executable };

// An open file, closed when it goes away. Errors are the system's reason.
class File {
  public:
    static Result<File> open(const std::filesystem::path& path, FileMode mode,
                             FileKind kind = FileKind::Regular);

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const { return handle_ != kNone; }
    // Reads up to `size` bytes; 0 at the end of the file.
    Result<std::size_t> read(void* data, std::size_t size);
    // Reads exactly `size` bytes at `offset`; a file that ends before fails.
    Result<> read_exact_at(std::uint64_t offset, void* data, std::size_t size);
    Result<> write_all(std::string_view bytes);
    // Flushes the file to disk and closes it; the file is closed in every case.
    Result<> sync_and_close();

  private:
    static constexpr std::intptr_t kNone = -1;
    explicit File(std::intptr_t handle) : handle_(handle) {}
    void close_quietly();
    std::intptr_t handle_ = kNone;
};

// Reads a whole regular file (also through a symbolic link). Anything else there, such as a
// folder, a named pipe or a device, is refused without waiting on it or reading from it.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// Writes `content` to `<path>.part`, flushes it to disk, then moves it over `path`.
// On failure `path` keeps its previous content and the part file is removed.
Result<> atomic_replace(const std::filesystem::path& path, std::string_view content);

// Copies the bytes of `from` into `to` (created, or emptied when it is there) and flushes them to
// disk. On failure `to` may hold part of the bytes; the caller copies into a file of its own.
Result<> copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

// What replace_file appends (with its process id) to the name of a file that steps aside.
inline constexpr const char* kSetAsideSuffix = ".replaced-";

// Moves `from` over `to` in one step, replacing a file that is there.
Result<> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the files that stepped aside for replacements of `to` (where the system cannot delete a
// file that is running, replace_file moves it aside instead) and that nothing holds any more.
void remove_set_aside_copies(const std::filesystem::path& to);

// Moves `from` to `to` in one step, failing when a file named `to` is there.
Result<> move_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens a file with the C library in `mode` as fopen takes it ("wb", "ab"); the file is kept
// from the children this program starts. Null on failure, with errno set.
std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode);

// Marks a file as a program that may be run.
Result<> make_executable(const std::filesystem::path& path);
// Whether a regular file is there that this user may run.
bool is_executable(const std::filesystem::path& path);

// The file name of a program on this system: "ffmpeg" here, "ffmpeg.exe" where programs carry
// an extension.
std::string executable_file_name(std::string_view stem);

// The file that discards what is written to it ("/dev/null", "NUL").
std::string null_device_path();

}  // namespace marbloft
