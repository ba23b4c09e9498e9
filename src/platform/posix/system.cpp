/*
 * Answers questions about the system and this process, and wraps a few Linux services such as
 * random bytes and file locks. Most functions stand alone and keep no state. InstanceLock is the
 * exception: it owns an open descriptor, and its lock lasts until release closes that.
 */
#include "platform/system.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.hpp"

namespace marbloft {

namespace fs = std::filesystem;

OsFamily this_os() {
    return OsFamily::Linux;
}

int own_elf_machine() {
#if defined(__x86_64__)
    return 62;
#elif defined(__aarch64__)
    return 183;
#else
#error "unknown ELF machine type for this build"
#endif
}

Result<fs::path> own_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return exe;
}

Result<fs::path> system_folder() {
    return fs::path("/usr/bin");
}

int own_process_id() {
    return static_cast<int>(::getpid());
}

// An unset variable gives nullopt, while one set to nothing gives an empty string.
std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void set_environment_variable(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

// Empty entries are dropped: "/a::/b:" gives /a and /b. Without a colon, the rest of the list is
// the last entry.
std::vector<fs::path> search_path_folders(std::string_view list) {
    std::vector<fs::path> folders;
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view dir = list.substr(0, colon);
        list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
        if (!dir.empty()) folders.emplace_back(std::string(dir));
    }
    return folders;
}

// The fallback applies only when PATH is unset; an empty PATH stays empty.
std::string program_search_path() {
    return environment_variable("PATH").value_or("/usr/bin:/bin");
}

bool is_terminal(StdStream stream) {
    return ::isatty(stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO) != 0;
}

// getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped. After
// an error the buffer may be partly filled.
Result<> secure_random(void* data, std::size_t size) {
    auto p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error(errno));
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

void request_own_stop() {
    ::kill(::getpid(), SIGTERM);
}

// The lock belongs to the open descriptor, so the kernel drops it when the process dies, and a
// leftover file does not block the next start. A lock held elsewhere is an outcome, not an error.
Result<std::pair<InstanceLock::Outcome, InstanceLock>> InstanceLock::try_acquire(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::pair{Outcome::HeldElsewhere, InstanceLock()};
        return fail(os_error(err));
    }
    return std::pair{Outcome::Locked, InstanceLock(fd)};
}

void InstanceLock::release() {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));  // closing drops the lock
    handle_ = kNone;
}

}  // namespace marbloft
