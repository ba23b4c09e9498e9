// The local channel as a named pipe. A pipe lives outside the file system, so its name is made
// from the channel's path: \\.\pipe\marbloft-<first 32 hex digits of the SHA-256 of the full,
// lower-cased path>. Only this user may open the pipe (its security descriptor), remote clients
// are refused, the first instance is created exclusively (so a pipe another process made first
// under the name is never served), and both ends check that the other runs as this user.
// All handles are overlapped, so every wait can give up after its time.
#include "platform/local_channel.hpp"

#include "win32.hpp"
// after windows.h
#include <sddl.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <vector>

#include "platform/sha256.hpp"

namespace marbloft {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;

std::wstring pipe_name(const fs::path& path) {
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) full = path;
    std::wstring text = full.lexically_normal().wstring();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    Sha256 hash;
    hash.update(win32::utf8(text));
    return L"\\\\.\\pipe\\marbloft-" + win32::wide(to_hex(hash.finish()).substr(0, 32));
}

// The user this process runs as, as a SID in its string form ("S-1-5-21-...").
Result<std::wstring> this_user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return fail(win32::last_error().context("OpenProcessToken"));
    win32::OwnedHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return fail(win32::last_error().context("GetTokenInformation"));
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return fail(win32::last_error().context("ConvertSidToStringSidW"));
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

// True when process `pid` runs as the same user as this one.
bool process_is_this_user(ULONG pid) {
    win32::OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return false;
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return false;
    win32::OwnedHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return false;
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return false;
    const std::wstring sid(text);
    ::LocalFree(text);
    auto mine = this_user_sid();
    return mine && *mine == sid;
}

// One pipe instance of the listening end: full access for this user only.
Result<win32::OwnedHandle> create_instance(const std::wstring& name, bool first) {
    const auto sid = MB_TRY(this_user_sid());
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return fail(win32::last_error().context("making the pipe's security descriptor"));
    std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE h = ::CreateNamedPipeW(
        name.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &attributes);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (first && (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY))
            return fail("another program already serves the pipe of this folder");
        return fail(win32::system_error(err).context("CreateNamedPipeW"));
    }
    return win32::OwnedHandle(h);
}

// Runs one overlapped operation started by `start` (which returns what the call returned) and
// waits for it at most `timeout`, also ending early when `wake` (if any) is set. On time out or
// wake the operation is cancelled and waited for, so `ov` never outlives its use.
enum class Wait { Done, TimedOut, Woken };
struct Outcome {
    Wait wait = Wait::Done;
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
};
template <typename Start>
Result<Outcome> overlapped(HANDLE h, Millis timeout, HANDLE wake, Start start) {
    win32::OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return fail(win32::last_error().context("CreateEventW"));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    Outcome out;
    if (start(&ov)) {
        ::GetOverlappedResult(h, &ov, &out.bytes, FALSE);
        return out;
    }
    out.error = ::GetLastError();
    if (out.error != ERROR_IO_PENDING) return out;
    HANDLE waits[2] = {event.get(), wake};
    const DWORD n = wake ? 2 : 1;
    const DWORD r = ::WaitForMultipleObjects(n, waits, FALSE, static_cast<DWORD>(timeout.count()));
    if (r == WAIT_OBJECT_0 + 1)
        out.wait = Wait::Woken;
    else if (r == WAIT_TIMEOUT)
        out.wait = Wait::TimedOut;
    else if (r != WAIT_OBJECT_0)
        return fail(win32::last_error().context("waiting on the pipe"));
    if (out.wait != Wait::Done) ::CancelIoEx(h, &ov);
    // An operation that finished while it was being cancelled counts as done.
    if (::GetOverlappedResult(h, &ov, &out.bytes, TRUE)) {
        out.wait = Wait::Done;
        out.error = ERROR_SUCCESS;
    } else {
        out.error = ::GetLastError();
        if (out.error != ERROR_OPERATION_ABORTED) out.wait = Wait::Done;
    }
    return out;
}

}  // namespace

void LocalConnection::close() {
    if (handle_ != kNone) ::CloseHandle(win32::handle_of(handle_));
    handle_ = kNone;
}

Result<> LocalConnection::read_exact(void* data, std::size_t size, Millis timeout) {
    if (handle_ == kNone) return fail("the connection is closed");
    const HANDLE h = win32::handle_of(handle_);
    auto p = static_cast<char*>(data);
    while (size > 0) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, kPipeBuffer));
        const auto r = MB_TRY(overlapped(h, timeout, nullptr, [&](OVERLAPPED* ov) {
            return ::ReadFile(h, p, want, nullptr, ov) != FALSE;
        }));
        if (r.wait != Wait::Done) return fail("the other side sent nothing for {} ms", timeout.count());
        if (r.error == ERROR_BROKEN_PIPE || r.error == ERROR_PIPE_NOT_CONNECTED || r.error == ERROR_NO_DATA)
            return fail("the other side closed the connection");
        if (r.error != ERROR_SUCCESS && r.error != ERROR_MORE_DATA) return fail(win32::system_error(r.error));
        if (r.bytes == 0) continue;
        p += r.bytes;
        size -= r.bytes;
    }
    return {};
}

Result<> LocalConnection::write_all(const void* data, std::size_t size, Millis timeout) {
    if (handle_ == kNone) return fail("the connection is closed");
    const HANDLE h = win32::handle_of(handle_);
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, kPipeBuffer));
        const auto r = MB_TRY(overlapped(h, timeout, nullptr, [&](OVERLAPPED* ov) {
            return ::WriteFile(h, p, want, nullptr, ov) != FALSE;
        }));
        if (r.wait != Wait::Done) return fail("the other side took nothing for {} ms", timeout.count());
        if (r.error == ERROR_BROKEN_PIPE || r.error == ERROR_NO_DATA || r.error == ERROR_PIPE_NOT_CONNECTED)
            return fail("the other side closed the connection");
        if (r.error != ERROR_SUCCESS) return fail(win32::system_error(r.error));
        p += r.bytes;
        size -= r.bytes;
    }
    return {};
}

// handle_ is the instance waiting for the next peer, wake_read_ the event wake() sets;
// wake_write_ is not used here.
Result<LocalListener> LocalListener::listen(const fs::path& path) {
    const auto name = pipe_name(path);
    auto instance = MB_TRY(create_instance(name, true));
    LocalListener l;
    HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!wake) return fail(win32::last_error().context("CreateEventW"));
    l.wake_read_ = win32::value_of(wake);
    l.handle_ = win32::value_of(instance.release());
    l.path_ = path;
    return l;
}

void LocalListener::close() {
    for (std::intptr_t* h : {&handle_, &wake_read_, &wake_write_}) {
        if (*h != kNone) ::CloseHandle(win32::handle_of(*h));
        *h = kNone;
    }
    path_.clear();
}

void LocalListener::wake() {
    if (wake_read_ != kNone) ::SetEvent(win32::handle_of(wake_read_));
}

Result<std::optional<LocalConnection>> LocalListener::accept(Millis timeout) {
    if (handle_ == kNone) return fail("not listening");
    const HANDLE wake = win32::handle_of(wake_read_);
    if (::WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) return std::optional<LocalConnection>{};
    const HANDLE h = win32::handle_of(handle_);
    const auto r = MB_TRY(
        overlapped(h, timeout, wake, [&](OVERLAPPED* ov) { return ::ConnectNamedPipe(h, ov) != FALSE; }));
    if (r.wait != Wait::Done) return std::optional<LocalConnection>{};
    // A peer that came between the instance's creation and the call is connected already.
    if (r.error != ERROR_SUCCESS && r.error != ERROR_PIPE_CONNECTED) {
        // A peer that gave up before it was taken: disconnect the instance for the next one.
        if (r.error == ERROR_NO_DATA || r.error == ERROR_BROKEN_PIPE) {
            ::DisconnectNamedPipe(h);
            return std::optional<LocalConnection>{};
        }
        return fail(win32::system_error(r.error).context("ConnectNamedPipe"));
    }
    // The connected instance becomes the connection; a new one waits for the next peer.
    auto next = MB_TRY(create_instance(pipe_name(path_), false));
    LocalConnection c(std::exchange(handle_, win32::value_of(next.release())));
    ULONG pid = 0;
    if (!::GetNamedPipeClientProcessId(h, &pid) || !process_is_this_user(pid))
        return std::optional<LocalConnection>{};
    return std::optional<LocalConnection>(std::move(c));
}

Result<std::optional<LocalConnection>> connect_local(const fs::path& path, Millis timeout) {
    const auto name = pipe_name(path);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Identification only: the listener may learn who connects, never act as this user.
        HANDLE h =
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            LocalConnection c(win32::value_of(h));
            ULONG pid = 0;
            if (!::GetNamedPipeServerProcessId(h, &pid) || !process_is_this_user(pid))
                return fail("the program serving {} runs as another user", path.string());
            return std::optional<LocalConnection>(std::move(c));
        }
        const DWORD err = ::GetLastError();
        // No pipe of that name: nobody listens.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            return std::optional<LocalConnection>{};
        if (err == ERROR_ACCESS_DENIED) return fail("the pipe of {} belongs to another user", path.string());
        if (err != ERROR_PIPE_BUSY) return fail(win32::system_error(err).context("connecting"));
        // Every instance is taken (the listener has not come back to accept): wait for one.
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return fail("the running program did not take the connection within {} ms", timeout.count());
        ::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::min<long long>(left.count(), 100)));
    }
}

}  // namespace marbloft
