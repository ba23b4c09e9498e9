#include "platform/local_channel.hpp"

namespace marbloft {

LocalConnection& LocalConnection::operator=(LocalConnection&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

}  // namespace marbloft
