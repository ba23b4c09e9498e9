// The running program and its surroundings: its own file and process, the environment, the
// terminal, and the lock that keeps one copy per application folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace marbloft {

enum class OsFamily { Linux, Windows };
// The system this program was built for.
OsFamily this_os();
// The ELF machine number of this program's processor (62 on x86-64), for checking an update.
int own_elf_machine();

// The path of the running executable.
Result<std::filesystem::path> own_executable();
// The folder of the system's own programs (System32 on Windows, /usr/bin elsewhere).
Result<std::filesystem::path> system_folder();
int own_process_id();

std::optional<std::string> environment_variable(const std::string& name);
// Sets a variable for this process and the children it starts from now on.
void set_environment_variable(const std::string& name, const std::string& value);

// The folders of a search-path list ("/usr/bin:/bin"), empty entries left out.
std::vector<std::filesystem::path> search_path_folders(std::string_view list);
// The first `<folder>/<name>` along the list that may be run.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name, std::string_view list);
// The PATH of this process.
std::string program_search_path();

enum class StdStream { Out, Err };
bool is_terminal(StdStream stream);

// Fills `data` with bytes from the system's cryptographic random source.
Result<> secure_random(void* data, std::size_t size);

// Asks this process to stop as a stop signal from outside would (Ctrl+C, a session ending).
void request_own_stop();

// Holds an exclusive lock on a file for as long as it lives.
class InstanceLock {
  public:
    enum class Outcome { Locked, HeldElsewhere };
    // Takes the lock without waiting. HeldElsewhere when another process has it.
    static Result<std::pair<Outcome, InstanceLock>> try_acquire(const std::filesystem::path& path);

    InstanceLock() = default;
    InstanceLock(InstanceLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() { release(); }
    void release();

  private:
    static constexpr std::intptr_t kNone = -1;
    explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = kNone;
};

}  // namespace marbloft
