/*
 * Carries out file operations with POSIX calls and turns errno into error results. A File keeps
 * its descriptor in handle_, where kNone means closed, and its reading, writing and syncing
 * methods check that first. The other functions work on paths and keep no state.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fd_io.hpp"
#include "platform/files.hpp"

namespace marbloft {

namespace fs = std::filesystem;

namespace {

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

Result<File> File::open(const fs::path& path, FileMode mode, FileKind kind) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case FileMode::Read:
            flags |= O_RDONLY;
            break;
        case FileMode::Write:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
        // O_EXCL makes the open fail when the name already exists, so an existing file is never
        // truncated.
        case FileMode::CreateNew:
            flags |= O_WRONLY | O_CREAT | O_EXCL;
            break;
    }
    // These bits count only when the file is created, and the umask narrows them: 0755 under a
    // umask of 027 becomes 0750.
    const mode_t permissions = kind == FileKind::Executable ? 0755 : 0644;
    int fd = ::open(path.c_str(), flags, permissions);
    if (fd < 0) return fail(os_error(errno));
    return File(fd);
}

// The result of close is dropped here; sync_and_close is the way to learn of a late write error.
void File::close_quietly() {
    if (handle_ != kNone) ::close(fd_of(handle_));
    handle_ = kNone;
}

Result<std::size_t> File::read(void* data, std::size_t size) {
    if (!is_open()) return fail("the file is closed");
    return posix::read_some(fd_of(handle_), data, size);
}

// pread leaves the file position alone, so this does not disturb a sequence of read calls. If 100
// bytes are wanted and 60 arrive, the next round asks for 40 at offset + 60. Reaching the end of
// the file early is an error.
Result<> File::read_exact_at(std::uint64_t offset, void* data, std::size_t size) {
    if (!is_open()) return fail("the file is closed");
    auto out = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd_of(handle_), out + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error(errno));
        if (n == 0) return fail("failed to fill whole buffer");
        got += static_cast<std::size_t>(n);
    }
    return {};
}

Result<> File::write_all(std::string_view bytes) {
    if (!is_open()) return fail("the file is closed");
    return posix::write_fully(fd_of(handle_), bytes.data(), bytes.size());
}

Result<> File::sync_and_close() {
    if (!is_open()) return fail("the file is closed");
    // The handle is given up before anything can fail, so a later close cannot hit a descriptor
    // number that has since been reused.
    const int fd = fd_of(std::exchange(handle_, kNone));
    if (::fsync(fd) != 0) {
        // Saved because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return fail(os_error(err));
    }
    if (::close(fd) != 0) return fail(os_error(errno));
    return {};
}

Result<std::string> read_regular_file(const fs::path& path) {
    // Non-blocking, so that opening a named pipe with no writer returns at once; the type is
    // checked on the open descriptor, so a file swapped in after an earlier look is caught too.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    // Reading sits in a lambda so that each early return inside it still reaches the close below.
    auto read_all = [fd]() -> Result<std::string> {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(os_error(errno));
        // Opening a folder for reading succeeds, so it has to be refused here.
        if (S_ISDIR(st.st_mode)) return fail("it is a folder, not a file");
        if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
        std::string text;
        char buffer[16384];
        for (;;) {
            const std::size_t n = MB_TRY(posix::read_some(fd, buffer, sizeof buffer));
            if (n == 0) return text;
            text.append(buffer, n);
        }
    };
    auto text = read_all();
    ::close(fd);
    return text;
}

Result<> replace_file(const fs::path& from, const fs::path& to) {
    // rename replaces an existing target in one step, so others see either the old file or the new
    // one. It fails across file systems.
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
    return {};
}

Result<> move_to_new_name(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    // These codes can mean that exclusive renaming is not supported; others, such as EEXIST for a
    // taken name, are final.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return fail(os_error(err));
    // The file system cannot rename exclusively: a hard link fails just as well when the name is
    // taken; the old name goes once the link is there.
    if (::link(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
    ::unlink(from.c_str());
    return {};
}

std::FILE* open_stdio_file(const fs::path& path, const char* mode) {
    // The added "e" asks for close-on-exec, so "rb" becomes "rbe" and child programs do not
    // inherit the file.
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

Result<> make_executable(const fs::path& path) {
    // chmod ignores the umask, so the mode becomes exactly 0755.
    if (::chmod(path.c_str(), 0755) != 0) return fail(os_error(errno));
    return {};
}

bool is_executable(const fs::path& path) {
    std::error_code ec;
    // A folder can pass the X_OK test too, since there it means permission to enter, hence the
    // check for a regular file. With ec, a missing path gives false instead of throwing.
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Programs need no suffix here, so "tool" stays "tool".
std::string executable_file_name(std::string_view stem) {
    return std::string(stem);
}

std::string null_device_path() {
    return "/dev/null";
}

}  // namespace marbloft
