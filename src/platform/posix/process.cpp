#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "fd_io.hpp"

extern char** environ;

namespace marbloft {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

std::vector<std::string> build_environment(const ProcessOptions& o) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : o.env) {
        if (v)
            vars[k] = *v;
        else
            vars.erase(k);
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the program; with the
// signal blocked on the writing thread the write fails with EPIPE instead.
void block_broken_pipe_signal_on_this_thread() {
    thread_local bool blocked = false;
    if (blocked) return;
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    blocked = true;
}

}  // namespace

std::size_t PipeReader::read(void* data, std::size_t size) {
    if (handle_ < 0) return 0;
    return posix::read_some(fd_of(handle_), data, size).value_or(0);
}

std::string PipeReader::read_to_end() {
    std::string out;
    char buf[65536];
    while (std::size_t n = read(buf, sizeof buf)) out.append(buf, n);
    return out;
}

void PipeReader::close() {
    int fd = fd_of(handle_);
    close_fd(fd);
    handle_ = -1;
}

Result<> PipeWriter::write_all(const void* data, std::size_t size) {
    if (handle_ < 0) return fail("the pipe is closed");
    block_broken_pipe_signal_on_this_thread();
    return posix::write_fully(fd_of(handle_), data, size);
}

void PipeWriter::close() {
    int fd = fd_of(handle_);
    close_fd(fd);
    handle_ = -1;
}

Result<Process> Process::spawn(const ProcessOptions& o) {
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if ((o.in == Stdio::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (o.out == Stdio::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (o.err == Stdio::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        int err = errno;
        cleanup();
        return fail(os_error(err).context("creating pipes"));
    }
    // A larger pipe lets a child fed whole frames take them with fewer wake-ups.
    if (o.in == Stdio::Pipe && o.in_buffer_bytes > 0)
        ::fcntl(in_pipe[1], F_SETPIPE_SZ, static_cast<int>(o.in_buffer_bytes));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto wire = [&](Stdio mode, int target, int child_end, bool read_side) {
        switch (mode) {
            case Stdio::Inherit:
                break;
            case Stdio::Null:
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                 read_side ? O_RDONLY : O_WRONLY, 0);
                break;
            case Stdio::Pipe:
                posix_spawn_file_actions_adddup2(&actions, child_end, target);
                break;
        }
    };
    wire(o.in, STDIN_FILENO, in_pipe[0], true);
    wire(o.out, STDOUT_FILENO, out_pipe[1], false);
    wire(o.err, STDERR_FILENO, err_pipe[1], false);
    if (o.cwd) posix_spawn_file_actions_addchdir_np(&actions, o.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (o.detached) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<std::string> argv_store;
    argv_store.push_back(o.program.string());
    argv_store.insert(argv_store.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_store = build_environment(o);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, o.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        cleanup();
        return fail(os_error(rc));
    }

    Process p;
    p.pid_ = pid;
    p.detached_ = o.detached;
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (in_pipe[1] >= 0) p.in_ = std::make_unique<PipeWriter>(std::exchange(in_pipe[1], -1));
    if (out_pipe[0] >= 0) p.out_ = std::make_unique<PipeReader>(std::exchange(out_pipe[0], -1));
    if (err_pipe[0] >= 0) p.err_ = std::make_unique<PipeReader>(std::exchange(err_pipe[0], -1));
    return p;
}

Process::Process(Process&& other) noexcept {
    *this = std::move(other);
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        detached_ = other.detached_;
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    }
    return *this;
}

Process::~Process() {
    release();
}

void Process::release() {
    in_.reset();
    out_.reset();
    err_.reset();
    if (pid_ > 0 && !exit_code_) {
        if (detached_) {
            // Reap in the background so a detached child never lingers as a zombie.
            std::thread([pid = pid_] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } else {
            terminate();
            (void)wait();
        }
    }
    pid_ = -1;
}

void Process::close_input() {
    if (in_) in_->close();
}

Result<std::optional<int>> Process::try_wait() {
    if (exit_code_) return exit_code_;
    if (pid_ <= 0) return fail("no child process");
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(os_error(errno));
    if (r == 0) return std::optional<int>{};
    exit_code_ = decode_status(status);
    return exit_code_;
}

Result<int> Process::wait() {
    if (exit_code_) return *exit_code_;
    if (pid_ <= 0) return fail("no child process");
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(os_error(errno));
    exit_code_ = decode_status(status);
    return *exit_code_;
}

void Process::terminate() {
    if (pid_ > 0 && !exit_code_) ::kill(pid_, SIGKILL);
}

Result<ProcessOutput> run_captured(ProcessOptions options) {
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    auto child = MB_TRY(Process::spawn(options));
    ProcessOutput result;
    std::thread err_reader([&] { result.err = child.errors()->read_to_end(); });
    result.out = child.output()->read_to_end();
    err_reader.join();
    result.exit_code = MB_TRY(child.wait());
    return result;
}

}  // namespace marbloft
