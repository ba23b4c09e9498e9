/*
 * Joins an error's messages with colons, an empty chain giving an empty string, and wraps errno
 * texts.
 */
#include "core/error.hpp"

#include <cstring>

namespace marbloft {

std::string Error::to_string() const {
    std::string out;
    for (const auto& part : chain_) {
        if (!out.empty()) out += ": ";
        out += part;
    }
    return out;
}

Error os_error(int err) {
    return Error(std::strerror(err));
}

}  // namespace marbloft
