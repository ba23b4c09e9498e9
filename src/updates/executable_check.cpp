/*
 * Judges whether a file is a program this system could load, by reading its headers and comparing
 * the ranges they name with the file's real size. Both checks go the same way: open, take the
 * size, test the magic bytes, then read each further structure only once its range is known to
 * fit. The Windows check walks the section table and the Linux check the program header table, and
 * neither reads the code or data those tables point at. A wrong magic and a file that ends too
 * early get different errors.
 */
#include "updates/executable_check.hpp"

#include <array>
#include <cerrno>
#include <vector>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace marbloft {

namespace {

// Built byte by byte, so the pointer needs no alignment and the host's byte order plays no part:
// the bytes 0x34, 0x12 give 0x1234.
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened before its shift. A plain int would push a top byte of 0x80 or more
    // into the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Unsigned ELF fields of 2, 4 or 8 bytes in the file's byte order.
class ElfReader {
  public:
    explicit ElfReader(bool little_endian) : little_(little_endian) {}
    // The size must not exceed 8, or the shift would pass the width of the result. The bytes 00 3E
    // read as 0x3E in a big-endian file and as 0x3E00 in a little-endian one.
    std::uint64_t get(const std::uint8_t* p, int size) const {
        std::uint64_t v = 0;
        for (int i = 0; i < size; ++i) v |= std::uint64_t(p[little_ ? i : size - 1 - i]) << (8 * i);
        return v;
    }

  private:
    bool little_;
};

Result<std::uint64_t> size_of(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return fail(ec.message());
    return static_cast<std::uint64_t>(size);
}

// Whether [offset, offset + length) lies inside a file of `size` bytes, without overflowing.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    // The first test guards the subtraction, which would wrap if the offset were past the end. For
    // offset 100, length 50 and size 120 it compares 50 with 20 and refuses. An empty range
    // exactly at the end passes.
    return offset <= size && length <= size - offset;
}

tl::unexpected<Error> cut_short(std::string_view part, std::uint64_t offset, std::uint64_t length,
                                std::uint64_t size) {
    // The end as text: an offset near the 64-bit limit plus a length may not fit a number.
    const std::uint64_t end = length <= UINT64_MAX - offset ? offset + length : UINT64_MAX;
    return fail("update is cut short: {} ends at byte {} but the file has {} bytes", part, end, size);
}

}  // namespace

Result<> check_windows_executable(const std::filesystem::path& path) {
    auto file = MB_TRY(File::open(path, FileMode::Read));
    const std::uint64_t size = MB_TRY(size_of(path));
    std::array<std::uint8_t, 64> dos{};
    // Files of zero or one byte are answered here, before the two magic bytes are read.
    if (size < 2) return fail("update is not a Windows executable");
    MB_TRY_VOID(file.read_exact_at(0, dos.data(), 2));
    if (dos[0] != 0x4D || dos[1] != 0x5A) return fail("update is not a Windows executable");
    // From here on the magic has matched, so a short file is reported as cut short and not as some
    // other kind of file.
    if (size < dos.size()) return cut_short("the DOS header", 0, dos.size(), size);
    MB_TRY_VOID(file.read_exact_at(0, dos.data(), dos.size()));
    const std::uint32_t header = le32(dos.data() + 60);
    // A smaller offset would place the PE header inside the 64-byte DOS header just read.
    if (header < 64) return fail("invalid executable header offset");

    // "PE\0\0", then the file header: NumberOfSections at 6, SizeOfOptionalHeader at 20.
    std::array<std::uint8_t, 24> pe{};
    if (!within(header, pe.size(), size)) return cut_short("the PE header", header, pe.size(), size);
    MB_TRY_VOID(file.read_exact_at(header, pe.data(), pe.size()));
    if (pe[0] != 0x50 || pe[1] != 0x45 || pe[2] != 0 || pe[3] != 0)
        return fail("invalid Windows executable signature");
    const std::uint16_t sections = le16(pe.data() + 6);
    // With no sections the loop below would have nothing to test and the file would pass.
    if (sections == 0) return fail("invalid Windows executable: it has no sections");

    // The section table follows the optional header; every section's raw data is loaded from
    // the file, so all of it must be there.
    constexpr std::uint64_t kSectionHeader = 40;
    // The sum is taken in 64 bits, so a 32-bit header offset near its limit cannot wrap. A header
    // at 128 with a 240-byte optional header puts the table at 128 + 24 + 240 = 392.
    const std::uint64_t table = std::uint64_t(header) + pe.size() + le16(pe.data() + 20);
    // This comes before the allocation, so the buffer is never larger than the file.
    if (!within(table, sections * kSectionHeader, size))
        return cut_short("the section table", table, sections * kSectionHeader, size);
    std::vector<std::uint8_t> headers(sections * kSectionHeader);
    MB_TRY_VOID(file.read_exact_at(table, headers.data(), headers.size()));
    for (std::uint16_t i = 0; i < sections; ++i) {
        const std::uint8_t* s = headers.data() + i * kSectionHeader;
        const std::uint32_t raw_size = le32(s + 16), raw_offset = le32(s + 20);
        // A section without raw data takes no room in the file, so its offset is ignored.
        // Uninitialised data is the usual case.
        if (raw_size != 0 && !within(raw_offset, raw_size, size))
            return cut_short(fmt::format("section {}", i + 1), raw_offset, raw_size, size);
    }
    return {};
}

Result<> check_linux_executable(const std::filesystem::path& path, std::uint16_t machine) {
    auto file = MB_TRY(File::open(path, FileMode::Read));
    const std::uint64_t size = MB_TRY(size_of(path));
    std::array<std::uint8_t, 64> header{};
    if (size < 4) return fail("update is not a Linux executable");
    MB_TRY_VOID(file.read_exact_at(0, header.data(), 4));
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return fail("update is not a Linux executable");
    if (size < header.size()) return cut_short("the ELF header", 0, header.size(), size);
    MB_TRY_VOID(file.read_exact_at(0, header.data(), header.size()));
    const bool is_64_bit = header[4] == 2;
    // The fixed offsets used below belong to the 64-bit layout, so the 32-bit class is refused
    // first. The next byte gives the byte order, 1 for little and 2 for big, which every wider
    // field needs.
    if (!is_64_bit || (header[5] != 1 && header[5] != 2)) return fail("invalid executable header");
    const ElfReader elf(header[5] == 1);
    const auto type = elf.get(&header[16], 2);
    if (type != 2 && type != 3)
        return fail("invalid executable header");  // executable or position independent
    if (elf.get(&header[18], 2) != machine) return fail("invalid executable machine type");

    // The loader maps the program from its program headers: the table and the file range of
    // every loadable segment must lie inside the file.
    constexpr std::uint64_t kProgramHeader = 56;
    constexpr std::uint64_t kLoad = 1;
    const std::uint64_t table = elf.get(&header[32], 8);
    const std::uint64_t entry_size = elf.get(&header[54], 2);
    const std::uint64_t count = elf.get(&header[56], 2);
    // Entries may be larger than the 56 bytes used here, which is why the loop steps by the file's
    // own entry size. A count of 0xFFFF means in ELF that the real number is stored elsewhere, and
    // such files are refused.
    if (entry_size < kProgramHeader || count == 0 || count == 0xFFFF)
        return fail("invalid executable header: no usable program header table");
    // Both factors are 16-bit values, so their product cannot overflow 64 bits.
    if (!within(table, count * entry_size, size))
        return cut_short("the program header table", table, count * entry_size, size);
    std::vector<std::uint8_t> headers(count * entry_size);
    MB_TRY_VOID(file.read_exact_at(table, headers.data(), headers.size()));
    bool loadable = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* p = headers.data() + i * entry_size;
        // Other kinds of entry are passed over without a look at their ranges.
        if (elf.get(p, 4) != kLoad) continue;
        loadable = true;
        const std::uint64_t offset = elf.get(p + 8, 8), file_size = elf.get(p + 32, 8);
        // A segment may be larger in memory than in the file, the rest being zero-filled, but not
        // the reverse: 100 bytes in the file and 300 in memory is valid, 300 and 100 is not.
        if (file_size > elf.get(p + 40, 8)) return fail("invalid executable segment {}", i + 1);
        if (!within(offset, file_size, size))
            return cut_short(fmt::format("loadable segment {}", i + 1), offset, file_size, size);
    }
    if (!loadable) return fail("invalid executable header: no loadable segment");
    return {};
}

Result<> check_update_executable(const std::filesystem::path& path) {
    // Every system other than Windows gets the ELF check.
    if (this_os() == OsFamily::Windows) return check_windows_executable(path);
    return check_linux_executable(path, this_elf_machine());
}

}  // namespace marbloft
