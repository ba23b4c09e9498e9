// Child processes through CreateProcessW. The child gets exactly its three standard handles:
// pipe ends are made inheritable only while a child is being started (one start at a time) and
// are named in the start's handle list, so no other child holds a pipe open by accident and
// every reader sees its end of stream. Children that are not detached are in a job object that
// ends them when this program ends, however it ends.
#include "platform/process.hpp"

#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>
#include <thread>

#include "win32.hpp"

namespace marbloft {

namespace {

using win32::OwnedHandle;

// Quotes one argument so that the child's C runtime reads it back unchanged (the documented
// rules of CommandLineToArgvW: backslashes are literal unless they precede a quote).
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line(const ProcessOptions& o) {
    std::wstring line;
    append_quoted(line, o.program.wstring());
    for (const auto& a : o.args) {
        line += L' ';
        append_quoted(line, win32::wide(a));
    }
    return line;
}

struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
            return std::towupper(x) < std::towupper(y);
        });
    }
};

// This process's environment with the changes applied, as a sorted, double-NUL-ended block.
std::wstring environment_block(const ProcessOptions& o) {
    std::map<std::wstring, std::wstring, NoCaseLess> vars;
    std::vector<std::wstring> drive_entries;  // "=C:=C:\dir": current folders of drives
    if (wchar_t* env = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
            std::wstring entry(e);
            const auto eq = entry.find(L'=', 1);
            if (entry.front() == L'=' || eq == std::wstring::npos) {
                drive_entries.push_back(entry);
                continue;
            }
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        ::FreeEnvironmentStringsW(env);
    }
    for (const auto& [k, v] : o.env) {
        if (v)
            vars[win32::wide(k)] = win32::wide(*v);
        else
            vars.erase(win32::wide(k));
    }
    std::wstring block;
    for (const auto& d : drive_entries) block.append(d).push_back(L'\0');
    for (const auto& [k, v] : vars) block.append(k).append(L"=").append(v).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// The job every attached child joins; closing its last handle (this process ending) ends them.
HANDLE children_job() {
    static HANDLE job = [] {
        HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
        if (!j) return HANDLE{};
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return j;
    }();
    return job;
}

std::mutex& spawn_mutex() {
    static std::mutex m;
    return m;
}

Result<std::pair<OwnedHandle, OwnedHandle>> make_pipe(DWORD size) {
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, size)) return fail(win32::last_error());
    return std::pair{OwnedHandle(read), OwnedHandle(write)};
}

Result<OwnedHandle> inheritable_copy(HANDLE h) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        return fail(win32::last_error());
    return OwnedHandle(copy);
}

Result<OwnedHandle> open_null(bool for_writing) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = ::CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(win32::last_error());
    return OwnedHandle(h);
}

}  // namespace

std::size_t PipeReader::read(void* data, std::size_t size) {
    if (handle_ == -1) return 0;
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(win32::handle_of(handle_), data, want, &got, nullptr)) return 0;  // broken pipe: the end
    return got;
}

void PipeReader::close() {
    if (handle_ != -1) ::CloseHandle(win32::handle_of(handle_));
    handle_ = -1;
}

Result<> PipeWriter::write_all(const void* data, std::size_t size) {
    if (handle_ == -1) return fail("the pipe is closed");
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!::WriteFile(win32::handle_of(handle_), p, want, &n, nullptr)) return fail(win32::last_error());
        p += n;
        size -= n;
    }
    return {};
}

// A pipe here always keeps its own copy.
Result<> PipeWriter::lend_all(const void* data, std::size_t size) {
    return write_all(data, size);
}

std::size_t PipeWriter::capacity() const {
    return 0;
}

void PipeWriter::close() {
    if (handle_ != -1) ::CloseHandle(win32::handle_of(handle_));
    handle_ = -1;
}

Result<Process> Process::spawn(const ProcessOptions& o) {
    std::lock_guard started_one_at_a_time(spawn_mutex());
    OwnedHandle parent_in, parent_out, parent_err;
    OwnedHandle child[3];
    const Stdio modes[3] = {o.in, o.out, o.err};
    const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        const bool child_reads = i == 0;
        Stdio mode = modes[i];
        if (mode == Stdio::Inherit) {
            HANDLE own = ::GetStdHandle(std_ids[i]);
            if (own && own != INVALID_HANDLE_VALUE) {
                child[i] = MB_TRY(context(inheritable_copy(own), "passing a standard stream"));
                continue;
            }
            mode = Stdio::Null;  // nothing to pass on (a program without a console)
        }
        if (mode == Stdio::Null) {
            child[i] = MB_TRY(context(open_null(!child_reads), "opening NUL"));
            continue;
        }
        const DWORD size = child_reads ? static_cast<DWORD>(o.in_buffer_bytes) : 0;
        auto [read, write] = MB_TRY(context(make_pipe(size), "creating pipes"));
        OwnedHandle& child_end = child_reads ? read : write;
        if (!::SetHandleInformation(child_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            return fail(win32::last_error().context("creating pipes"));
        child[i] = std::move(child_end);
        (i == 0 ? parent_in : i == 1 ? parent_out : parent_err) = std::move(child_reads ? write : read);
    }

    // Only these handles reach the child.
    HANDLE inherited[3];
    DWORD inherited_count = 0;
    for (auto& h : child) inherited[inherited_count++] = h.get();
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_storage(attr_size);
    auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return fail(win32::last_error());
    struct AttrsCleanup {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrsCleanup() { ::DeleteProcThreadAttributeList(a); }
    } attrs_cleanup{attrs};
    // Where the system cannot take the list, starts are still one at a time, so no child is
    // handed another child's pipe.
    const bool listed = ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                    inherited_count * sizeof(HANDLE), nullptr, nullptr) != 0;

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child[0].get();
    si.StartupInfo.hStdOutput = child[1].get();
    si.StartupInfo.hStdError = child[2].get();
    si.lpAttributeList = listed ? attrs : nullptr;

    std::wstring line = command_line(o);
    std::wstring env = environment_block(o);
    const std::wstring program = o.program.wstring();
    const std::wstring cwd = o.cwd ? o.cwd->wstring() : std::wstring();
    // A child without a console (its streams are the handles above): no window flashes up, and no
    // console host runs beside it. Under Wine the host of a windowless console holds a copy of the
    // child's pipes and outlives a child ended by TerminateProcess, so a cancelled FFmpeg's pipes
    // never reached their end and the export waited for ever.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    flags |= o.detached ? CREATE_NEW_PROCESS_GROUP : CREATE_SUSPENDED;
    PROCESS_INFORMATION pi{};
    // A program named with its folder is started from there; a bare name is looked up as the
    // system does.
    const wchar_t* application = o.program.has_parent_path() ? program.c_str() : nullptr;
    if (!::CreateProcessW(application, line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                          cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi))
        return fail(win32::last_error());
    OwnedHandle thread(pi.hThread);
    if (!o.detached) {
        if (HANDLE job = children_job()) ::AssignProcessToJobObject(job, pi.hProcess);
        ::ResumeThread(thread.get());
    }

    Process p;
    p.pid_ = static_cast<int>(pi.dwProcessId);
    p.handle_ = win32::value_of(pi.hProcess);
    p.detached_ = o.detached;
    if (parent_in.valid()) p.in_ = std::make_unique<PipeWriter>(win32::value_of(parent_in.release()));
    if (parent_out.valid()) p.out_ = std::make_unique<PipeReader>(win32::value_of(parent_out.release()));
    if (parent_err.valid()) p.err_ = std::make_unique<PipeReader>(win32::value_of(parent_err.release()));
    return p;
}

void Process::release() {
    in_.reset();
    out_.reset();
    err_.reset();
    if (handle_ != -1) {
        // A detached child goes on by itself; nothing is left to reap on this system.
        if (!detached_ && !exit_code_) {
            terminate();
            (void)wait();
        }
        ::CloseHandle(win32::handle_of(handle_));
    }
    handle_ = -1;
    pid_ = -1;
}

Result<std::optional<int>> Process::try_wait() {
    if (exit_code_) return exit_code_;
    if (handle_ == -1) return fail("no child process");
    const DWORD r = ::WaitForSingleObject(win32::handle_of(handle_), 0);
    if (r == WAIT_TIMEOUT) return std::optional<int>{};
    if (r != WAIT_OBJECT_0) return fail(win32::last_error());
    DWORD code = 0;
    if (!::GetExitCodeProcess(win32::handle_of(handle_), &code)) return fail(win32::last_error());
    exit_code_ = static_cast<int>(code);
    return exit_code_;
}

Result<int> Process::wait() {
    if (exit_code_) return *exit_code_;
    if (handle_ == -1) return fail("no child process");
    if (::WaitForSingleObject(win32::handle_of(handle_), INFINITE) != WAIT_OBJECT_0)
        return fail(win32::last_error());
    DWORD code = 0;
    if (!::GetExitCodeProcess(win32::handle_of(handle_), &code)) return fail(win32::last_error());
    exit_code_ = static_cast<int>(code);
    return *exit_code_;
}

void Process::terminate() {
    if (handle_ != -1 && !exit_code_) ::TerminateProcess(win32::handle_of(handle_), 1);
}

}  // namespace marbloft
