// Checks that a downloaded update is an executable for this system before it is used.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.hpp"
#include "platform/system.hpp"

namespace marbloft {

// A Windows PE file: "MZ", the header offset at 60 (at least 64), "PE\0\0" there, and a section
// table and section data that lie inside the file.
Result<> check_windows_executable(const std::filesystem::path& path);

// A 64-bit ELF executable or shared object for `machine` (an ELF e_machine value) whose program
// header table and loadable segments lie inside the file.
Result<> check_linux_executable(const std::filesystem::path& path, std::uint16_t machine);

// The ELF machine type of this build.
inline std::uint16_t this_elf_machine() {
    return static_cast<std::uint16_t>(own_elf_machine());
}

// The check for this platform.
Result<> check_update_executable(const std::filesystem::path& path);

}  // namespace marbloft
