// Installing a staged update: an installer script replaces the executable once the program has exited.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "state/app_state.hpp"
#include "updates/download.hpp"

namespace marbloft {

// How the installer is started: its program, arguments and the variables added to its environment.
struct InstallerCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// How long the installer waits for the new program to answer `--version` before it puts the
// old one back.
inline constexpr int kInstallerAnswerSeconds = 30;

// The installer scripts. Their data comes only from the MARBLOFT_UPDATE_* variables.
std::string_view posix_installer_script();
std::string_view powershell_installer_script();

// The installer command for this platform (`system_dir` is the Windows system folder, whose
// PowerShell runs the script).
InstallerCommand installer_command(const UpdateFiles& files, const std::filesystem::path& active, int pid,
                                   const std::filesystem::path& system_dir = {});

// Checks the guards and the staged update, then starts the installer without waiting for it.
// The caller leaves the program afterwards so the installer can replace it.
Result<> apply_update(AppState& state);

}  // namespace marbloft
