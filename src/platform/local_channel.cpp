/*
 * Passes ownership of channel handles between objects. A moved-from object is left with kNone, so
 * one object alone closes each handle.
 */
#include "platform/local_channel.hpp"

namespace marbloft {

LocalConnection& LocalConnection::operator=(LocalConnection&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

LocalListener::LocalListener(LocalListener&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)),
      wake_read_(std::exchange(other.wake_read_, kNone)),
      wake_write_(std::exchange(other.wake_write_, kNone)),
      path_(std::exchange(other.path_, {})) {}

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept {
    if (this != &other) {
        // Must come before the members are overwritten, while they still name the old listener's
        // handles and path.
        close();
        handle_ = std::exchange(other.handle_, kNone);
        wake_read_ = std::exchange(other.wake_read_, kNone);
        wake_write_ = std::exchange(other.wake_write_, kNone);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

}  // namespace marbloft
