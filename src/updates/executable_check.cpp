#include "updates/executable_check.hpp"

#include <array>
#include <cerrno>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace marbloft {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

}  // namespace

Result<> check_windows_executable(const std::filesystem::path& path) {
    auto file = MB_TRY(File::open(path, FileMode::Read));
    std::array<std::uint8_t, 4> bytes{};
    MB_TRY_VOID(file.read_exact_at(0, bytes.data(), 2));
    if (bytes[0] != 0x4D || bytes[1] != 0x5A) return fail("update is not a Windows executable");
    MB_TRY_VOID(file.read_exact_at(60, bytes.data(), 4));
    const std::uint32_t header = le32(bytes.data());
    if (header < 64) return fail("invalid executable header offset");
    MB_TRY_VOID(file.read_exact_at(header, bytes.data(), 4));
    if (bytes != std::array<std::uint8_t, 4>{0x50, 0x45, 0x00, 0x00})
        return fail("invalid Windows executable signature");
    return {};
}

Result<> check_linux_executable(const std::filesystem::path& path, std::uint16_t machine) {
    auto file = MB_TRY(File::open(path, FileMode::Read));
    std::array<std::uint8_t, 20> header{};
    MB_TRY_VOID(file.read_exact_at(0, header.data(), 4));
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return fail("update is not a Linux executable");
    MB_TRY_VOID(file.read_exact_at(0, header.data(), header.size()));
    const bool is_64_bit = header[4] == 2;
    const bool little_endian = header[5] == 1;
    if (!is_64_bit || (header[5] != 1 && header[5] != 2)) return fail("invalid executable header");
    auto half = [&](std::size_t at) -> std::uint16_t {
        return little_endian ? std::uint16_t(header[at] | header[at + 1] << 8)
                             : std::uint16_t(header[at] << 8 | header[at + 1]);
    };
    const std::uint16_t type = half(16);
    if (type != 2 && type != 3)
        return fail("invalid executable header");  // executable or position independent
    if (half(18) != machine) return fail("invalid executable machine type");
    return {};
}

Result<> check_update_executable(const std::filesystem::path& path) {
    if (this_os() == OsFamily::Windows) return check_windows_executable(path);
    return check_linux_executable(path, this_elf_machine());
}

}  // namespace marbloft
