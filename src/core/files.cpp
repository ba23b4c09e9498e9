#include "core/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace marbloft {

fs::path part_path(const fs::path& path) {
    fs::path p = path;
    p += ".part";
    return p;
}

std::string path_text(const fs::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(os_error(errno).context(fmt::format("reading {}", path_text(path))));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return fail(os_error(errno).context(fmt::format("reading {}", path_text(path))));
    return std::move(ss).str();
}

Result<> sync_and_close(int fd) {
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return fail(os_error(err));
    }
    if (::close(fd) != 0) return fail(os_error(errno));
    return {};
}

namespace {

Result<> write_and_sync(const fs::path& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error(errno).context(fmt::format("creating {}", path_text(path))));
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(os_error(err).context(fmt::format("writing {}", path_text(path))));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return fail(os_error(err).context(fmt::format("flushing {}", path_text(path))));
    }
    if (::close(fd) != 0) return fail(os_error(errno).context(fmt::format("closing {}", path_text(path))));
    return {};
}

}  // namespace

Result<> atomic_replace(const fs::path& path, std::string_view content) {
    const fs::path part = part_path(path);
    if (auto r = write_and_sync(part, content); !r) {
        std::error_code ec;
        fs::remove(part, ec);
        return r;
    }
    if (::rename(part.c_str(), path.c_str()) != 0) {
        int err = errno;
        std::error_code ec;
        fs::remove(part, ec);
        return fail(os_error(err).context(fmt::format("moving {} into place", path_text(part))));
    }
    return {};
}

}  // namespace marbloft
