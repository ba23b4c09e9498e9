/*
 * Starts child processes with fork and exec, connects their standard streams to pipes or
 * /dev/null, and collects their exit codes. Spawning prepares arguments, environment and
 * descriptors before the fork, then waits on a close-on-exec pipe that tells a started program
 * from a failed exec. The resulting object holds the parent's pipe ends and the pid until release,
 * which either kills and reaps the child or, when detached, leaves it running and reaps it later.
 * The exit code is cached once known, because a pid can be reaped only once and must not be
 * signalled afterwards.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/uio.h>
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

// Starts from this program's variables and applies the overrides: an entry with a value sets or
// replaces, one without a value removes. The map leaves one entry for each name. Splitting at the
// first '=' keeps later ones in the value, so "A=b=c" gives A the value "b=c".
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

// Follows the shell convention: exit(3) gives 3, and death by SIGKILL (9) gives 128 + 9 = 137.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the program; with the
// signal blocked on the writing thread the write fails with EPIPE instead.
void block_broken_pipe_signal_on_this_thread() {
    // Signal masks belong to a thread, so the flag does too; the signal stays blocked for the rest
    // of the thread's life.
    thread_local bool blocked = false;
    if (blocked) return;
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    blocked = true;
}

}  // namespace

// Returns 0 for a closed pipe and a failed read as well as for the end of the stream, so callers
// cannot tell these apart.
std::size_t PipeReader::read(void* data, std::size_t size) {
    if (handle_ < 0) return 0;
    return posix::read_some(fd_of(handle_), data, size).value_or(0);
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

// The caller must leave the bytes unchanged until the reader has consumed them, since success
// means only that the pipe refers to them. Where no pipe capacity is reported, the bytes are
// copied by write_all, which also reports a closed pipe.
Result<> PipeWriter::lend_all(const void* data, std::size_t size) {
#if defined(__linux__)
    if (capacity() == 0) return write_all(data, size);
    block_broken_pipe_signal_on_this_thread();
    // The pipe takes references to these pages; the reader copies from them.
    return posix::put_fully(data, size, [fd = fd_of(handle_)](const char* p, std::size_t n) {
        iovec piece{const_cast<char*>(p), n};
        return ::vmsplice(fd, &piece, 1, 0);
    });
#else
    return write_all(data, size);
#endif
}

std::size_t PipeWriter::capacity() const {
#if defined(__linux__)
    if (handle_ < 0) return 0;
    const int bytes = ::fcntl(fd_of(handle_), F_GETPIPE_SZ);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
#else
    return 0;
#endif
}

void PipeWriter::close() {
    int fd = fd_of(handle_);
    close_fd(fd);
    handle_ = -1;
}

Result<Process> Process::spawn(const ProcessOptions& o) {
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
    int null_in = -1, null_out = -1;
    auto cleanup = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe, exec_pipe}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
        close_fd(null_in);
        close_fd(null_out);
    };
    if ((o.in == Stdio::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (o.out == Stdio::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (o.err == Stdio::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) || ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
        // Saved first, because the closes in cleanup may overwrite errno.
        int err = errno;
        cleanup();
        return fail(os_error(err).context("creating pipes"));
    }
    if (o.in == Stdio::Null) null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (o.out == Stdio::Null || o.err == Stdio::Null) null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // A larger pipe lets a child fed whole frames take them with fewer wake-ups.
    if (o.in == Stdio::Pipe && o.in_buffer_bytes > 0)
        ::fcntl(in_pipe[1], F_SETPIPE_SZ, static_cast<int>(o.in_buffer_bytes));

    // Everything the child needs is prepared here: after fork() it may only make system calls.
    std::vector<std::string> argv_store;
    argv_store.push_back(o.program.string());
    argv_store.insert(argv_store.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_store is complete; a later push_back could move the
    // strings and leave them dangling.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_store = build_environment(o);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = o.program.string();
    const std::string cwd = o.cwd ? o.cwd->string() : std::string();
    // -1 means that the child keeps the stream it inherits from this program.
    auto source_of = [&](Stdio mode, int pipe_end, int null_fd) {
        return mode == Stdio::Pipe ? pipe_end : mode == Stdio::Null ? null_fd : -1;
    };
    const int child_in = source_of(o.in, in_pipe[0], null_in);
    const int child_out = source_of(o.out, out_pipe[1], null_out);
    const int child_err = source_of(o.err, err_pipe[1], null_out);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        cleanup();
        return fail(os_error(err));
    }
    if (pid == 0) {
        // The child: a child that is not detached dies with the program, even when the program is
        // killed outright, so no FFmpeg is ever left running on its own.
        if (!o.detached) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no death signal would come; a changed
            // parent pid reveals that.
            if (::getppid() != parent) ::_exit(127);
        } else {
            ::setsid();
        }
        // The signal mask survives fork and exec, so without this a child spawned from a thread
        // that has written to a pipe would start with SIGPIPE blocked. Ignored signals survive
        // exec too, hence the explicit defaults below.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
        int targets[3] = {child_in, child_out, child_err};
        for (int fd = 0; fd < 3; ++fd)
            if (targets[fd] >= 0 && ::dup2(targets[fd], fd) < 0) goto failed;
        // The directory changes before exec, so a relative program path is resolved against the
        // new one.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) goto failed;
        ::execve(program.c_str(), argv.data(), envp.data());
    failed:
        const int err = errno;
        (void)!::write(exec_pipe[1], &err, sizeof err);
        ::_exit(127);
    }

    // The parent: the exec pipe closes on a successful exec; a failed one sends its errno.
    close_fd(exec_pipe[1]);
    // The parent's write end had to be closed first, or this read would never see the end of the
    // pipe. Zero bytes mean exec succeeded; a full int is the child's errno.
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(exec_pipe[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof exec_error) {
        int status = 0;
        // Reaps the child that failed to exec, so it does not stay a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        cleanup();
        return fail(os_error(exec_error));
    }

    Process p;
    p.pid_ = pid;
    p.detached_ = o.detached;
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    // Exchanging with -1 hands over ownership, so the final cleanup closes only what remains, such
    // as the exec pipe and the /dev/null descriptors.
    if (in_pipe[1] >= 0) p.in_ = std::make_unique<PipeWriter>(std::exchange(in_pipe[1], -1));
    if (out_pipe[0] >= 0) p.out_ = std::make_unique<PipeReader>(std::exchange(out_pipe[0], -1));
    if (err_pipe[0] >= 0) p.err_ = std::make_unique<PipeReader>(std::exchange(err_pipe[0], -1));
    cleanup();
    return p;
}

// The pipes close first, then an attached child that has not been reaped is killed and waited for.
// Setting the pid to -1 makes a repeated call harmless.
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

Result<std::optional<int>> Process::try_wait() {
    if (exit_code_) return exit_code_;
    if (pid_ <= 0) return fail("no child process");
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(os_error(errno));
    // Still running: an empty value, not an error.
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
    // A reaped pid may be reused by another process, so nothing is sent once the exit code is
    // known.
    if (pid_ > 0 && !exit_code_) ::kill(pid_, SIGKILL);
}

}  // namespace marbloft
