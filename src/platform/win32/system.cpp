#include "platform/system.hpp"

#include "platform/files.hpp"
#include "stop_event.hpp"
#include "win32.hpp"
// Needs the types of windows.h, included above.
#include <bcrypt.h>

namespace marbloft {

namespace fs = std::filesystem;

OsFamily this_os() {
    return OsFamily::Windows;
}

int own_elf_machine() {
    return 62;  // the processor this build is for (x86-64), in ELF's numbering
}

Result<fs::path> own_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return fail(win32::last_error());
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);  // cut short: try a larger buffer
    }
}

Result<fs::path> system_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    const UINT n = ::GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0) return fail(win32::last_error());
    if (n >= buffer.size()) return fail("the system folder's name is too long");
    buffer.resize(n);
    return fs::path(buffer);
}

int own_process_id() {
    return static_cast<int>(::GetCurrentProcessId());
}

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring key = win32::wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n =
            ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return win32::utf8(value);
        }
        value.resize(n);  // n counts the terminating NUL when the buffer is too small
    }
}

void set_environment_variable(const std::string& name, const std::string& value) {
    ::SetEnvironmentVariableW(win32::wide(name).c_str(), win32::wide(value).c_str());
}

std::vector<fs::path> search_path_folders(std::string_view list) {
    std::vector<fs::path> folders;
    while (!list.empty()) {
        const auto semicolon = list.find(';');
        std::string_view dir = list.substr(0, semicolon);
        list = semicolon == std::string_view::npos ? std::string_view{} : list.substr(semicolon + 1);
        // Entries may be quoted to hold a semicolon of their own.
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (!dir.empty()) folders.emplace_back(win32::wide(dir));
    }
    return folders;
}

std::string program_search_path() {
    return environment_variable("PATH").value_or("");
}

bool is_terminal(StdStream stream) {
    HANDLE h = ::GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    return h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

Result<> secure_random(void* data, std::size_t size) {
    auto p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 20));
        const LONG status = ::BCryptGenRandom(nullptr, p, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0)
            return fail("the system's random source failed (status 0x{:08x})",
                        static_cast<unsigned long>(status));
        p += n;
        size -= n;
    }
    return {};
}

void request_own_stop() {
    // As Ctrl+C: the program's stop handling runs when it waits for one; a program that waits
    // for none ends, as it would from the console.
    if (!signal_live_stop()) ::ExitProcess(1);
}

Result<std::pair<InstanceLock::Outcome, InstanceLock>> InstanceLock::try_acquire(const fs::path& path) {
    // Share mode 0: while this handle is open, nobody else may open the file at all.
    HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_SHARING_VIOLATION) return std::pair{Outcome::HeldElsewhere, InstanceLock()};
        return fail(win32::system_error(err));
    }
    return std::pair{Outcome::Locked, InstanceLock(win32::value_of(h))};
}

void InstanceLock::release() {
    if (handle_ != kNone) ::CloseHandle(win32::handle_of(handle_));
    handle_ = kNone;
}

}  // namespace marbloft
