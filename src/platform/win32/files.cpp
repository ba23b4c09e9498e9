// Files through the Win32 API. Files the program opens may be renamed or deleted by others while
// open (as on POSIX); only the instance lock is opened without sharing (system.cpp).
#include "platform/files.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstring>
#include <cwctype>
#include <vector>

#include "win32.hpp"

namespace marbloft {

namespace fs = std::filesystem;
using win32::handle_of;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ReadFile and WriteFile take at most a DWORD's worth at a time.
DWORD chunk_of(std::size_t size) {
    return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

Result<std::size_t> read_some(HANDLE h, void* data, std::size_t size) {
    DWORD got = 0;
    if (!::ReadFile(h, data, chunk_of(size), &got, nullptr)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
        return fail(win32::system_error(err));
    }
    return got;
}

}  // namespace

Result<File> File::open(const fs::path& path, FileMode mode, FileKind) {
    DWORD access = GENERIC_READ, disposition = OPEN_EXISTING;
    switch (mode) {
        case FileMode::Read:
            break;
        case FileMode::Write:
            access = GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
        case FileMode::CreateNew:
            access = GENERIC_WRITE;
            disposition = CREATE_NEW;
            break;
    }
    HANDLE h =
        ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(win32::last_error());
    return File(win32::value_of(h));
}

void File::close_quietly() {
    if (handle_ != kNone) ::CloseHandle(handle_of(handle_));
    handle_ = kNone;
}

Result<std::size_t> File::read(void* data, std::size_t size) {
    if (!is_open()) return fail("the file is closed");
    return read_some(handle_of(handle_), data, size);
}

Result<> File::read_exact_at(std::uint64_t offset, void* data, std::size_t size) {
    if (!is_open()) return fail("the file is closed");
    auto out = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const std::uint64_t at = offset + got;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!::ReadFile(handle_of(handle_), out + got, chunk_of(size - got), &n, &where)) {
            const DWORD err = ::GetLastError();
            if (err != ERROR_HANDLE_EOF) return fail(win32::system_error(err));
            n = 0;
        }
        if (n == 0) return fail("failed to fill whole buffer");
        got += n;
    }
    return {};
}

Result<> File::write_all(std::string_view bytes) {
    if (!is_open()) return fail("the file is closed");
    while (!bytes.empty()) {
        DWORD n = 0;
        if (!::WriteFile(handle_of(handle_), bytes.data(), chunk_of(bytes.size()), &n, nullptr))
            return fail(win32::last_error());
        bytes.remove_prefix(n);
    }
    return {};
}

Result<> File::sync_and_close() {
    if (!is_open()) return fail("the file is closed");
    HANDLE h = handle_of(std::exchange(handle_, kNone));
    if (!::FlushFileBuffers(h)) {
        const DWORD err = ::GetLastError();
        ::CloseHandle(h);
        return fail(win32::system_error(err));
    }
    if (!::CloseHandle(h)) return fail(win32::last_error());
    return {};
}

Result<std::string> read_regular_file(const fs::path& path) {
    // Folders open too (backup semantics), so that they are told apart from missing files; the
    // kind is checked on the open handle, so a file swapped in after an earlier look is caught.
    win32::OwnedHandle h(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return fail(win32::last_error());
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) return fail("it is not a regular file");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) return fail(win32::last_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail("it is a folder, not a file");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return fail("it is not a regular file");
    std::string text;
    char buffer[16384];
    for (;;) {
        const std::size_t n = MB_TRY(read_some(h.get(), buffer, sizeof buffer));
        if (n == 0) return text;
        text.append(buffer, n);
    }
}

namespace {

// FILE_RENAME_INFO as FileRenameInfoEx reads it (Windows 10 1607 and later): flags instead of the
// old ReplaceIfExists byte, in the same place.
struct RenameInfoEx {
    DWORD flags;
    HANDLE root;
    DWORD name_bytes;
    WCHAR name[1];
};
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
// FileRenameInfoEx in FILE_INFO_BY_HANDLE_CLASS (these headers declare it only for newer targets).
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames with POSIX semantics: the name moves over a file that others hold open (the preview
// reading the previous export, a virus scanner), which a plain replacing move refuses with
// "access denied". Nothing is renamed when the system does not know the request, or when the
// file there cannot be deleted at all: a running program's file, which no open handle holds but
// its image in memory.
enum class PosixRename { Done, Unsupported, Refused };
Result<PosixRename> rename_posix(const fs::path& from, const fs::path& to) {
    win32::OwnedHandle h(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail(win32::last_error());
    const std::wstring target = fs::absolute(to).wstring();
    const std::size_t name_bytes = target.size() * sizeof(WCHAR);
    std::vector<unsigned char> buffer(offsetof(RenameInfoEx, name) + name_bytes + sizeof(WCHAR), 0);
    auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
    info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    info->root = nullptr;
    info->name_bytes = static_cast<DWORD>(name_bytes);
    std::memcpy(info->name, target.data(), name_bytes);
    if (::SetFileInformationByHandle(h.get(), kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())))
        return PosixRename::Done;
    const DWORD err = ::GetLastError();
    if (err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION ||
        err == ERROR_CALL_NOT_IMPLEMENTED)
        return PosixRename::Unsupported;
    if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) return PosixRename::Refused;
    return fail(win32::system_error(err));
}

}  // namespace

Result<> replace_file(const fs::path& from, const fs::path& to) {
    if (MB_TRY(rename_posix(from, to)) == PosixRename::Done) return {};
    // Older systems and file systems without POSIX renames, and files that cannot be deleted
    // (they step aside below).
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    const DWORD err = ::GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return fail(win32::system_error(err));
    // Only a file steps aside, never a folder in the way.
    const DWORD kind = ::GetFileAttributesW(to.c_str());
    if (kind == INVALID_FILE_ATTRIBUTES || (kind & FILE_ATTRIBUTE_DIRECTORY))
        return fail(win32::system_error(err));
    // The old file is open elsewhere: an open file (shared for deletion) may still be renamed, so
    // it steps aside under a name of its own, the new one takes its name, and the old is deleted
    // once its readers close it (a running program's file cannot be deleted: it stays under the
    // aside name). If the new one cannot take the name, the old one gets it back.
    fs::path aside = to;
    aside += fmt::format("{}{}", kSetAsideSuffix, ::GetCurrentProcessId());
    if (!::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING))
        return fail(win32::system_error(err));
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD second = ::GetLastError();
        ::MoveFileExW(aside.c_str(), to.c_str(), 0);
        return fail(win32::system_error(second));
    }
    ::DeleteFileW(aside.c_str());
    return {};
}

Result<> move_to_new_name(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` is there.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return fail(win32::last_error());
    return {};
}

std::FILE* open_stdio_file(const fs::path& path, const char* mode) {
    // Children get only the handles Process names, so this one never reaches them.
    return ::_wfopen(path.c_str(), win32::wide(mode).c_str());
}

Result<> make_executable(const fs::path&) {
    return {};  // a program is marked by its extension, which its name already has
}

bool is_executable(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::wstring ext = path.extension().wstring();
    for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    return ext == L".exe" || ext == L".com";
}

std::string executable_file_name(std::string_view stem) {
    return std::string(stem) + ".exe";
}

std::string null_device_path() {
    return "NUL";
}

}  // namespace marbloft
