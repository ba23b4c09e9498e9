#include "updates/installer.hpp"

#include "core/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "state/guards.hpp"
#include "updates/executable_check.hpp"

namespace marbloft {

namespace fs = std::filesystem;

std::string_view posix_installer_script() {
    // Waits up to 30 s for the old program, swaps the executables keeping a backup, starts the new
    // one in its folder, then drops the backup. On failure the old executable comes back and the
    // reasons go to the log.
    return R"sh(active=$MARBLOFT_UPDATE_ACTIVE
replacement=$MARBLOFT_UPDATE_REPLACEMENT
backup=$MARBLOFT_UPDATE_BACKUP
log=$MARBLOFT_UPDATE_LOG
replaced=false
note() {
    mkdir -p -- "$(dirname -- "$log")" 2>/dev/null
    printf '%s\n' "$1" >> "$log"
}
failed() {
    if [ "$replaced" = true ]; then
        if restore=$(mv -f -- "$active" "$replacement" 2>&1 && mv -f -- "$backup" "$active" 2>&1); then
            rm -f -- "$replacement"
        else
            note "$restore"
        fi
    elif [ ! -e "$active" ] && [ -e "$backup" ]; then
        restore=$(mv -f -- "$backup" "$active" 2>&1) || note "$restore"
    fi
    note "$1"
    exit 1
}
waited=0
while kill -0 "$MARBLOFT_UPDATE_PID" 2>/dev/null; do
    if [ "$waited" -ge 150 ]; then
        failed "the program did not exit within 30 seconds"
    fi
    sleep 0.2 2>/dev/null || sleep 1
    waited=$((waited + 1))
done
error=$(mv -f -- "$active" "$backup" 2>&1) || failed "$error"
error=$(mv -f -- "$replacement" "$active" 2>&1) || failed "$error"
replaced=true
if [ ! -f "$active" ] || [ ! -x "$active" ]; then
    failed "cannot start $active: not an executable file"
fi
cd -- "$(dirname -- "$active")" || failed "cannot enter the folder of $active"
"$active" </dev/null >/dev/null 2>&1 &
rm -f -- "$backup"
)sh";
}

std::string_view powershell_installer_script() {
    return R"ps(
$ErrorActionPreference = 'Stop'
$active = $env:MARBLOFT_UPDATE_ACTIVE
$replacement = $env:MARBLOFT_UPDATE_REPLACEMENT
$backup = $env:MARBLOFT_UPDATE_BACKUP
$log = $env:MARBLOFT_UPDATE_LOG
$replaced = $false
try {
    $previous = Get-Process -Id ([int]$env:MARBLOFT_UPDATE_PID) -ErrorAction SilentlyContinue
    if ($previous) { Wait-Process -InputObject $previous -Timeout 30 }
    [IO.File]::Replace($replacement, $active, $backup)
    $replaced = $true
    $start = New-Object System.Diagnostics.ProcessStartInfo
    $start.FileName = $active
    $start.WorkingDirectory = [IO.Path]::GetDirectoryName($active)
    $start.UseShellExecute = $false
    [Diagnostics.Process]::Start($start).Dispose()
} catch {
    $failure = $_
    try {
        if ($replaced) {
            [IO.File]::Replace($backup, $active, $replacement)
            Remove-Item -LiteralPath $replacement -ErrorAction SilentlyContinue
        } elseif (![IO.File]::Exists($active) -and [IO.File]::Exists($backup)) {
            [IO.File]::Move($backup, $active)
        }
    } catch {
        Add-Content -LiteralPath $log -Value $_
    }
    Add-Content -LiteralPath $log -Value $failure
    exit 1
}
Remove-Item -LiteralPath $backup -ErrorAction SilentlyContinue
)ps";
}

InstallerCommand installer_command(const UpdateFiles& files, const fs::path& active, int pid,
                                   const fs::path& system_dir) {
    InstallerCommand command;
    if (this_os() == OsFamily::Windows) {
        command.program = system_dir / "WindowsPowerShell\\v1.0\\powershell.exe";
        command.args = {"-NoProfile", "-NonInteractive", "-Command",
                        std::string(powershell_installer_script())};
    } else {
        command.program = "/bin/sh";
        command.args = {"-c", std::string(posix_installer_script()), "marbloft-update"};
    }
    command.env = {
        {"MARBLOFT_UPDATE_PID", std::to_string(pid)},
        {"MARBLOFT_UPDATE_ACTIVE", path_text(active)},
        {"MARBLOFT_UPDATE_REPLACEMENT", path_text(files.staged)},
        {"MARBLOFT_UPDATE_BACKUP", path_text(files.backup)},
        {"MARBLOFT_UPDATE_LOG", path_text(files.log)},
    };
    return command;
}

Result<> apply_update(AppState& state) {
    std::unique_lock capture(state.capture_op, std::try_to_lock);
    if (!capture.owns_lock() || state.session.get() || state.output_job.get() || state.clip_unsaved.load())
        return fail(busy::kUpdateBlocked);
    auto operation = MB_TRY(UpdateOperation::begin());

    const int pid = own_process_id();
    const fs::path app_dir = fs::absolute(state.app_dir);
    const UpdateFiles files = update_files(app_dir, pid);
    MB_TRY_VOID(context(check_update_executable(files.staged), "no usable pending update"));

    const fs::path active = MB_TRY(context(own_executable(), "finding the running executable"));

    InstallerCommand command = installer_command(files, active, pid);
    ProcessOptions options;
    options.program = command.program;
    options.args = command.args;
    for (auto& [name, value] : command.env) options.env.emplace_back(name, value);
    options.detached = true;
    MB_TRY_VOID(context(Process::spawn(options), "starting update installer"));
    return {};
}

}  // namespace marbloft
