// Reads and writes on POSIX descriptors that retry interrupted calls.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "core/error.hpp"

namespace marbloft::posix {

// Calls `put(bytes, size)`, a write that may take fewer bytes, until all are taken.
template <typename Put>
Result<> put_fully(const void* data, std::size_t size, Put put) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = put(p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

inline Result<> write_fully(int fd, const void* data, std::size_t size) {
    return put_fully(data, size, [fd](const char* p, std::size_t n) { return ::write(fd, p, n); });
}

// Up to `size` bytes; 0 at the end.
inline Result<std::size_t> read_some(int fd, void* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error(errno));
        return static_cast<std::size_t>(n);
    }
}

}  // namespace marbloft::posix
