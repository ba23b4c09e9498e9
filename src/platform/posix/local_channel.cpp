// The local channel as a Unix domain stream socket. The socket file is made readable and
// writable by its owner only, and both ends check who the other is (SO_PEERCRED), so another
// user can neither send commands nor pose as the running program.
#include "platform/local_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace marbloft {

namespace fs = std::filesystem;

namespace {

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// An address for `path`. sun_path holds about a hundred bytes; a longer path is reached
// through a descriptor of its folder (/proc/self/fd/N/name), which `folder` keeps open until
// the bind or connect is done.
struct SocketAddress {
    sockaddr_un addr{};
    int folder = -1;
    SocketAddress() = default;
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    ~SocketAddress() {
        if (folder >= 0) ::close(folder);
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

Result<> fill_address(const fs::path& path, SocketAddress& out) {
    out.addr.sun_family = AF_UNIX;
    const std::string full = path.string();
    std::string text = full;
    if (full.size() >= sizeof(out.addr.sun_path)) {
        out.folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (out.folder < 0) return fail(os_error(errno).context(path.parent_path().string()));
        text = "/proc/self/fd/" + std::to_string(out.folder) + "/" + path.filename().string();
        if (text.size() >= sizeof(out.addr.sun_path)) return fail("the socket name is too long: {}", full);
    }
    std::memcpy(out.addr.sun_path, text.c_str(), text.size() + 1);
    return {};
}

// Waits for `events` on `fd`; false after `timeout`.
Result<bool> wait_for(int fd, short events, Millis timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error(errno));
        return n > 0;
    }
}

// True when the process at the other end runs as this user.
bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

}  // namespace

void LocalConnection::close() {
    if (handle_ != kNone) ::close(fd_of(handle_));
    handle_ = kNone;
}

Result<> LocalConnection::read_exact(void* data, std::size_t size, Millis timeout) {
    if (handle_ == kNone) return fail("the connection is closed");
    auto p = static_cast<char*>(data);
    while (size > 0) {
        if (!MB_TRY(wait_for(fd_of(handle_), POLLIN, timeout)))
            return fail("the other side sent nothing for {} ms", timeout.count());
        const ssize_t n = ::recv(fd_of(handle_), p, size, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return fail(os_error(errno));
        }
        if (n == 0) return fail("the other side closed the connection");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<> LocalConnection::write_all(const void* data, std::size_t size, Millis timeout) {
    if (handle_ == kNone) return fail("the connection is closed");
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        if (!MB_TRY(wait_for(fd_of(handle_), POLLOUT, timeout)))
            return fail("the other side took nothing for {} ms", timeout.count());
        const ssize_t n = ::send(fd_of(handle_), p, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return fail(os_error(errno));
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<LocalListener> LocalListener::listen(const fs::path& path) {
    SocketAddress address;
    MB_TRY_VOID(fill_address(path, address));
    // Only the holder of the instance lock listens, so what is there was left by a copy that
    // has gone. Anything but a socket is left alone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return fail("{} is in the way of the program's socket", path.string());
        if (::unlink(path.c_str()) != 0) return fail(os_error(errno).context("removing " + path.string()));
    }
    LocalListener l;
    l.handle_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (l.handle_ < 0) return fail(os_error(errno).context("socket"));
    if (::bind(fd_of(l.handle_), address.get(), sizeof address.addr) != 0)
        return fail(os_error(errno).context("binding " + path.string()));
    l.path_ = path;
    // Peers are checked one by one as well; the mode keeps other users from connecting at all.
    if (::chmod(path.c_str(), 0600) != 0) return fail(os_error(errno).context("chmod " + path.string()));
    if (::listen(fd_of(l.handle_), 16) != 0) return fail(os_error(errno).context("listen"));
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(os_error(errno).context("pipe"));
    l.wake_read_ = pipe_fds[0];
    l.wake_write_ = pipe_fds[1];
    return l;
}

void LocalListener::close() {
    if (handle_ != kNone) {
        ::close(fd_of(handle_));
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    for (std::intptr_t* fd : {&handle_, &wake_read_, &wake_write_}) {
        if (*fd != kNone && fd != &handle_) ::close(fd_of(*fd));
        *fd = kNone;
    }
    path_.clear();
}

void LocalListener::wake() {
    if (wake_write_ == kNone) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_of(wake_write_), &byte, 1);
}

Result<std::optional<LocalConnection>> LocalListener::accept(Millis timeout) {
    if (handle_ == kNone) return fail("not listening");
    pollfd p[2] = {{fd_of(handle_), POLLIN, 0}, {fd_of(wake_read_), POLLIN, 0}};
    int n = 0;
    do {
        n = ::poll(p, 2, static_cast<int>(timeout.count()));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(os_error(errno));
    if (n == 0 || (p[1].revents & POLLIN)) return std::optional<LocalConnection>{};
    const int fd = ::accept4(fd_of(handle_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        // A peer that gave up between poll and accept, or a descriptor shortage: nobody now.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR ||
            errno == EMFILE || errno == ENFILE)
            return std::optional<LocalConnection>{};
        return fail(os_error(errno));
    }
    LocalConnection c(fd);
    if (!peer_is_this_user(fd)) return std::optional<LocalConnection>{};
    return std::optional<LocalConnection>(std::move(c));
}

Result<std::optional<LocalConnection>> connect_local(const fs::path& path, Millis timeout) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<LocalConnection>{};
        return fail(os_error(errno).context(path.string()));
    }
    if (!S_ISSOCK(st.st_mode)) return fail("{} is not the program's socket", path.string());
    if (st.st_uid != ::geteuid()) return fail("{} belongs to another user", path.string());

    SocketAddress address;
    MB_TRY_VOID(fill_address(path, address));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(os_error(errno).context("socket"));
    LocalConnection c(fd);
    // A full backlog (a listener that is not accepting) is retried until the time is up.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::connect(fd, address.get(), sizeof address.addr) != 0) {
        const int err = errno;
        // Left behind by a copy that was killed: nobody is listening.
        if (err == ECONNREFUSED || err == ENOENT) return std::optional<LocalConnection>{};
        if (err == EINTR) continue;
        if (err != EAGAIN) return fail(os_error(err).context("connecting"));
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("the running program did not take the connection within {} ms", timeout.count());
        ::usleep(20'000);
    }
    if (!peer_is_this_user(fd))
        return fail("the program listening at {} runs as another user", path.string());
    return std::optional<LocalConnection>(std::move(c));
}

}  // namespace marbloft
