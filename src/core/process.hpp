// Child processes started from an argument vector: never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace marbloft {

enum class Stdio { Inherit, Null, Pipe };

struct ProcessOptions {
    std::filesystem::path program;
    std::vector<std::string> args;  // without argv[0]
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Null;
    // Environment changes on top of this process's environment; nullopt removes the variable.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::optional<std::filesystem::path> cwd;
    // Starts the child in its own session; a detached child is never killed by the destructor
    // and is reaped in the background.
    bool detached = false;
};

class Process {
public:
    // Starts the child. The error text is the system's reason (ENOENT and the like).
    static Result<Process> spawn(const ProcessOptions& options);

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // A child still running when its owner goes away is killed and reaped, unless detached.
    ~Process();

    int pid() const { return pid_; }
    // Pipe ends of this process (-1 when the stream was not piped). Ownership stays here.
    int stdin_fd() const { return in_; }
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }
    void close_stdin();
    void close_stdout();
    void close_stderr();

    // Returns the exit code when the child has ended, nullopt while it runs. Never blocks.
    // A child ended by a signal reports 128 + the signal number.
    Result<std::optional<int>> try_wait();
    Result<int> wait();
    // Kills the child (SIGKILL). Errors (already gone) are ignored.
    void terminate();
    bool running() const { return pid_ > 0 && !exit_code_; }

private:
    Process() = default;
    void release();

    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool detached_ = false;
    std::optional<int> exit_code_;
};

// Writes all bytes to a descriptor, retrying on interruption.
Result<> write_all(int fd, const void* data, std::size_t size);
// Reads a descriptor to its end.
std::string read_to_end(int fd);

struct ProcessOutput {
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Runs a child to its end with both output streams captured (each read on its own thread).
Result<ProcessOutput> run_captured(ProcessOptions options);

}  // namespace marbloft
