// The in-memory services: every service for tests, and the window shell and shortcut registry of
// the front doors that run without windows (`serve`, the command line).
#pragma once

#include "platform/platform.hpp"

namespace marbloft {

// In-memory services for tests.
Platform make_fake_platform();

// Fills the services a native platform left empty with records-only ones.
void fill_headless_services(Platform& platform);

}  // namespace marbloft
