// Services of this system that are not written yet. Each says so when it is used, so that a
// command needing one fails with that text instead of acting as if it had worked:
//   the channel to a running copy (named pipes: only the check that none is running is written).
#include "platform/local_channel.hpp"

namespace marbloft {

namespace {

constexpr const char* kNoChannel = "the channel to a running copy is not available in the Windows build yet";

}  // namespace

void LocalConnection::close() {
    handle_ = kNone;
}

Result<> LocalConnection::read_exact(void*, std::size_t, Millis) {
    return fail(kNoChannel);
}

Result<> LocalConnection::write_all(const void*, std::size_t, Millis) {
    return fail(kNoChannel);
}

Result<LocalListener> LocalListener::listen(const std::filesystem::path&) {
    return fail(kNoChannel);
}

LocalListener::LocalListener(LocalListener&&) noexcept {}

LocalListener& LocalListener::operator=(LocalListener&&) noexcept {
    return *this;
}

Result<std::optional<LocalConnection>> LocalListener::accept(Millis) {
    return fail(kNoChannel);
}

void LocalListener::wake() {}

void LocalListener::close() {}

Result<std::optional<LocalConnection>> connect_local(const std::filesystem::path&, Millis) {
    // No copy of this build can listen (listen() above fails), so none is there to reach.
    return std::optional<LocalConnection>{};
}

}  // namespace marbloft
