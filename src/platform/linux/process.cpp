/*
 * Starts child processes with posix_spawn, carries bytes through their pipes and collects their
 * exit codes. spawn sets up the child's descriptors, signals and environment, then hands the pid
 * and the parent's pipe ends to a Process, which owns them. wait and try_wait reap the child once
 * and keep the code in exit_code_; later waits, terminate and release look there first, so a
 * reaped pid is not used again. run_captured puts these together and drains both output pipes
 * before it waits.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "core/process.hpp"

extern char** environ;

namespace marbloft {

namespace {

// Resetting fd to -1 makes a second call do nothing, so cleanup, release and the close methods may
// overlap.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The map keeps one value for each name, so an entry in o.env replaces the inherited one, and an
// entry without a value removes the variable. This process's own environment is not changed.
std::vector<std::string> build_environment(const ProcessOptions& o) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        // Splitting at the first '=' keeps later ones in the value: "OPTS=a=b" becomes OPTS with
        // "a=b".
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

// Follows the shell's convention: an exit with 3 gives 3, and death by SIGKILL (9) gives 128 + 9 =
// 137.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

Result<Process> Process::spawn(const ProcessOptions& o) {
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    // Close-on-exec keeps the parent's pipe ends out of the child; a child holding the write end
    // of its own stdin would never see the end of input.
    if ((o.in == Stdio::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (o.out == Stdio::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (o.err == Stdio::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        // Saved first, because the close calls in cleanup may overwrite errno.
        int err = errno;
        cleanup();
        return fail(os_error(err).context("creating pipes"));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto wire = [&](Stdio mode, int target, int child_end, bool read_side) {
        switch (mode) {
            case Stdio::Inherit: break;
            case Stdio::Null:
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null", read_side ? O_RDONLY : O_WRONLY, 0);
                break;
            // The copy made by dup2 does not carry close-on-exec, so the target stays open in the
            // new program while the original end closes.
            case Stdio::Pipe: posix_spawn_file_actions_adddup2(&actions, child_end, target); break;
        }
    };
    wire(o.in, STDIN_FILENO, in_pipe[0], true);
    wire(o.out, STDOUT_FILENO, out_pipe[1], false);
    wire(o.err, STDERR_FILENO, err_pipe[1], false);
    // File actions run before the program is executed, so a relative program path is looked up
    // from the new folder.
    if (o.cwd) posix_spawn_file_actions_addchdir_np(&actions, o.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A session of its own separates the child from this program's controlling terminal.
    if (o.detached) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    // Blocked and ignored signals are inherited through exec. The empty mask unblocks them all,
    // and the listed ones return to their default action even if this program ignores them.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    // argv and envp hold pointers into these strings, so both stores must stay alive and unchanged
    // until posix_spawn returns.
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
    // posix_spawn returns the error number itself, so rc is used rather than errno. It does not
    // search PATH.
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
    // The parent must drop its copies of the child's ends: while it held a write end, reading the
    // child's output would never reach the end.
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    // A stream that was not piped leaves -1 here.
    p.in_ = in_pipe[1];
    p.out_ = out_pipe[0];
    p.err_ = err_pipe[0];
    return p;
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // Assigning over a running child that is not detached kills it and waits for it before the
        // new one is taken.
        release();
        pid_ = std::exchange(other.pid_, -1);
        in_ = std::exchange(other.in_, -1);
        out_ = std::exchange(other.out_, -1);
        err_ = std::exchange(other.err_, -1);
        detached_ = other.detached_;
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    }
    return *this;
}

Process::~Process() { release(); }

void Process::release() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    // True only for a child not yet reaped, so one that was waited for is neither signalled nor
    // waited for again.
    if (pid_ > 0 && !exit_code_) {
        if (detached_) {
            // Reap in the background so a detached child never lingers as a zombie.
            std::thread([pid = pid_] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } else {
            // Killing first keeps the blocking wait from lasting as long as the child would have
            // run.
            terminate();
            (void)wait();
        }
    }
    pid_ = -1;
}

void Process::close_stdin() { close_fd(in_); }
void Process::close_stdout() { close_fd(out_); }
void Process::close_stderr() { close_fd(err_); }

Result<std::optional<int>> Process::try_wait() {
    if (exit_code_) return exit_code_;
    if (pid_ <= 0) return fail("no child process");
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(os_error(errno));
    // Zero means the child is still running; the empty optional tells that apart from an error.
    if (r == 0) return std::optional<int>{};
    exit_code_ = decode_status(status);
    return exit_code_;
}

// Blocks until the child ends. A child stuck writing to a full pipe does not end, so its output
// must be drained first.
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

// write may take only part: if 4 of 10 bytes go out, the next round starts at p + 4 with 6 left.
Result<> write_all(int fd, const void* data, std::size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Both the end of the stream and a read error stop the loop, and what has arrived by then is
// returned.
std::string read_to_end(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Result<ProcessOutput> run_captured(ProcessOptions options) {
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    auto child = MB_TRY(Process::spawn(options));
    ProcessOutput result;
    // Both pipes are read at once. Reading them in turn could deadlock, with the child blocked on
    // a full stderr pipe while this side waits for stdout to end.
    std::thread err_reader([&] { result.err = read_to_end(child.stderr_fd()); });
    result.out = read_to_end(child.stdout_fd());
    err_reader.join();
    result.exit_code = MB_TRY(child.wait());
    return result;
}

}  // namespace marbloft
