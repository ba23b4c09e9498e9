// The tests on the headless Wayland desktop of scripts/wayland/stack, which scripts/test starts
// for the tests labelled wayland.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace marbloft::testing {

// The virtual pointer program of the Wayland tests (support/virtual_pointer.cpp; empty where it
// is not built). Declared here, not with the other built programs in test_support.hpp, so that
// the tests that do not use it compile as before.
const std::filesystem::path& virtual_pointer();

// The stack's folder; null outside the stack.
inline const char* wayland_stack_folder() {
    const char* s = std::getenv("MARBLOFT_WAYLAND_STACK");
    return s && *s ? s : nullptr;
}

// Asks `ok` every 50 ms until it says yes (true) or `limit` has passed (false).
template <typename F>
bool eventually(F&& ok, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ok()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace marbloft::testing

// Skips where the machine lacks a package of the stack (the stack says which), fails where the
// test was run without the stack.
#define REQUIRE_WAYLAND_STACK()                                                                        \
    do {                                                                                               \
        if (!::marbloft::testing::wayland_stack_folder()) {                                            \
            const char* missing = std::getenv("MARBLOFT_WAYLAND_MISSING");                             \
            if (missing) GTEST_SKIP() << "no Wayland stack: " << missing;                              \
            FAIL() << "run under scripts/wayland/stack (scripts/test does), which starts the desktop"; \
        }                                                                                              \
    } while (0)
