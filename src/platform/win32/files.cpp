// Files through the Win32 API. Files the program opens may be renamed or deleted by others while
// open (as on POSIX); only the instance lock is opened without sharing (system.cpp).
#include "platform/files.hpp"

#include <cwctype>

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

Result<> replace_file(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(win32::last_error());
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
