// Child processes started from an argument vector: never through a shell.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    // A larger buffer for the input pipe, for a child fed whole video frames (a hint).
    std::size_t in_buffer_bytes = 0;
    // Environment changes on top of this process's environment; nullopt removes the variable.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::optional<std::filesystem::path> cwd;
    // Starts the child in its own session; a detached child is never killed by the destructor
    // and is reaped in the background.
    bool detached = false;
};

// The reading end of a child's output pipe.
class PipeReader {
  public:
    explicit PipeReader(std::intptr_t handle) : handle_(handle) {}
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader() { close(); }

    // Reads up to `size` bytes; 0 at the end of the stream (or after an error).
    std::size_t read(void* data, std::size_t size);
    // Reads the stream to its end.
    std::string read_to_end();
    void close();

  private:
    std::intptr_t handle_;
};

// The writing end of a child's input pipe. A write to a child that has gone fails; it never
// ends this program.
class PipeWriter {
  public:
    explicit PipeWriter(std::intptr_t handle) : handle_(handle) {}
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;
    ~PipeWriter() { close(); }

    Result<> write_all(const void* data, std::size_t size);
    Result<> write_all(std::string_view bytes) { return write_all(bytes.data(), bytes.size()); }
    // Like write_all, but where the system can, the child reads the bytes from this memory
    // itself instead of from a copy in the pipe. The caller then leaves them unchanged until they
    // are surely read: once a later lent write of more than capacity() bytes has returned.
    Result<> lend_all(const void* data, std::size_t size);
    // The most the pipe holds unread (0 where it is unknown; lent bytes are then copied).
    std::size_t capacity() const;
    void close();

  private:
    std::intptr_t handle_;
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
    // The pipes of the streams that were piped (null otherwise). They stay owned here and keep
    // their addresses when the Process moves, so other threads may read them while it lives.
    PipeWriter* input() { return in_.get(); }
    PipeReader* output() { return out_.get(); }
    PipeReader* errors() { return err_.get(); }
    void close_input();

    // Returns the exit code when the child has ended, nullopt while it runs. Never blocks.
    // A child ended by a signal reports 128 + the signal number.
    Result<std::optional<int>> try_wait();
    Result<int> wait();
    // Kills the child. Errors (already gone) are ignored.
    void terminate();
    bool running() const { return pid_ > 0 && !exit_code_; }

  private:
    Process() = default;
    void release();

    int pid_ = -1;
    std::intptr_t handle_ = -1;  // the child's process handle, where the system has one
    std::unique_ptr<PipeWriter> in_;
    std::unique_ptr<PipeReader> out_, err_;
    bool detached_ = false;
    std::optional<int> exit_code_;
};

struct ProcessOutput {
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Runs a child to its end with both output streams captured (each read on its own thread); a
// piped input is closed at the start (its end of stream).
Result<ProcessOutput> run_captured(ProcessOptions options);

}  // namespace marbloft
