/*
 * Hands the replacement of the running executable to a separate script, which can act once this
 * process has ended. apply_update takes the guards, checks the staged file and the place of the
 * program, and spawns the command that installer_command builds. The scripts then wait for the
 * given process, swap the files, probe the new program with --version and either start it or put
 * the old one back. Problems found before the spawn return to the caller, while later ones can
 * only reach the log file.
 */
#include "updates/installer.hpp"

#include "core/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "state/guards.hpp"
#include "updates/executable_check.hpp"

namespace marbloft {

namespace fs = std::filesystem;

// The replaced flag selects the undo. Before the swap is complete, failed only moves the backup
// home if the active file is missing; afterwards it first moves the new program aside, then
// restores the old one. Both waits count rounds of 0.2 seconds, so 150 rounds make 30 seconds, and
// the answer limit is the given seconds times 5. The probe writes to a file beside the backup, of
// which at most 300 bytes are read, and must both exit with 0 and begin its answer with "Marbloft
// ".
std::string_view posix_installer_script() {
    // Waits up to 30 s for the old program, swaps the executables keeping a backup, and asks the
    // new one for its version (it must answer "Marbloft ..." within the time given). Only then is
    // it started in its folder and the backup dropped. On any failure the old executable comes
    // back and the reasons go to the log.
    return R"sh(active=$MARBLOFT_UPDATE_ACTIVE
replacement=$MARBLOFT_UPDATE_REPLACEMENT
backup=$MARBLOFT_UPDATE_BACKUP
log=$MARBLOFT_UPDATE_LOG
answer_limit=$((MARBLOFT_UPDATE_ANSWER_SECONDS * 5))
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
answer_file=$backup.answer
"$active" --version </dev/null >"$answer_file" 2>&1 &
probe=$!
waited=0
while kill -0 "$probe" 2>/dev/null; do
    if [ "$waited" -ge "$answer_limit" ]; then
        kill -9 "$probe" 2>/dev/null
        wait "$probe" 2>/dev/null
        rm -f -- "$answer_file"
        failed "the new program did not answer within $MARBLOFT_UPDATE_ANSWER_SECONDS seconds"
    fi
    sleep 0.2 2>/dev/null || sleep 1
    waited=$((waited + 1))
done
wait "$probe"
status=$?
answer=$(dd bs=300 count=1 <"$answer_file" 2>/dev/null)
rm -f -- "$answer_file"
case "$answer" in
    "Marbloft "*) [ "$status" -eq 0 ] || failed "the new program failed (exit status $status): $answer" ;;
    *) failed "the new program did not start (exit status $status): $answer" ;;
esac
"$active" </dev/null >/dev/null 2>&1 &
rm -f -- "$backup"
)sh";
}

// Stop as the error preference turns cmdlet errors, such as the 30-second wait running out, into
// exceptions that reach the catch block. File.Replace swaps the program and makes the backup in
// one call, and the flag set after it tells the catch block whether to swap back. Reading the
// probe's output starts before the wait, because a child that fills the pipe would otherwise block
// and never exit. The failure is logged after the restore attempt, whose own error is logged
// separately.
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
    $probe = New-Object System.Diagnostics.ProcessStartInfo
    $probe.FileName = $active
    $probe.Arguments = '--version'
    $probe.UseShellExecute = $false
    $probe.RedirectStandardOutput = $true
    $probe.CreateNoWindow = $true
    $answering = [Diagnostics.Process]::Start($probe)
    $answer = $answering.StandardOutput.ReadToEndAsync()
    if (!$answering.WaitForExit([int]$env:MARBLOFT_UPDATE_ANSWER_SECONDS * 1000)) {
        $answering.Kill()
        throw "the new program did not answer within $env:MARBLOFT_UPDATE_ANSWER_SECONDS seconds"
    }
    if ($answering.ExitCode -ne 0 -or !$answer.Result.StartsWith('Marbloft ')) {
        throw "the new program did not start (exit status $($answering.ExitCode)): $($answer.Result)"
    }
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
        // The profile is skipped so that a user's start-up script cannot alter the run, and no
        // prompt can hold up a process nobody is watching.
        command.args = {"-NoProfile", "-NonInteractive", "-Command",
                        std::string(powershell_installer_script())};
    } else {
        command.program = "/bin/sh";
        // With -c, the shell takes the argument after the script as $0, the name it shows in its
        // own messages.
        command.args = {"-c", std::string(posix_installer_script()), "marbloft-update"};
    }
    // Paths travel as environment values and are never pasted into the script text, so quotes,
    // spaces or dollar signs in them are not parsed as code.
    command.env = {
        {"MARBLOFT_UPDATE_PID", std::to_string(pid)},
        {"MARBLOFT_UPDATE_ACTIVE", path_text(active)},
        {"MARBLOFT_UPDATE_REPLACEMENT", path_text(files.staged)},
        {"MARBLOFT_UPDATE_BACKUP", path_text(files.backup)},
        {"MARBLOFT_UPDATE_LOG", path_text(files.log)},
        {"MARBLOFT_UPDATE_ANSWER_SECONDS", std::to_string(kInstallerAnswerSeconds)},
    };
    return command;
}

Result<> apply_update(AppState& state) {
    // The lock is tried and not waited for, so a capture in progress refuses the update at once.
    // When taken, it is held until this function returns, which covers the checks and the spawn.
    std::unique_lock capture(state.capture_op, std::try_to_lock);
    if (!capture.owns_lock() || state.session.get() || state.output_job.get() || state.clip_unsaved.load())
        return fail(busy::kUpdateBlocked);
    auto operation = MB_TRY(UpdateOperation::begin());

    const int pid = own_process_id();
    // The POSIX script changes its working folder midway and goes on using these paths, so they
    // are built from an absolute folder.
    const fs::path app_dir = fs::absolute(state.app_dir);
    const UpdateFiles files = update_files(app_dir, pid);
    // Checked while the program still runs and can show the error. Once the script has taken over,
    // a bad file would cost a swap and a restore.
    MB_TRY_VOID(context(check_update_executable(files.staged), "no usable pending update"));

    const fs::path active = MB_TRY(context(own_executable(), "finding the running executable"));
    // A copy whose files are kept elsewhere than beside it was installed for every user by a
    // package; its folder is not this user's to change, and the package manager owns the file.
    std::error_code ec;
    // The comparison is by file identity, so a different spelling of the same folder or a link to
    // it still matches. If the folders cannot be compared the result is false, and the update is
    // refused as well.
    if (!fs::equivalent(active.parent_path(), app_dir, ec))
        return fail(
            "this copy of Marbloft was installed by a package: update it with the system's package manager");

    // PowerShell is started by its full name in the system folder, never found relative to the
    // working folder.
    fs::path system_dir;
    if (this_os() == OsFamily::Windows)
        system_dir = MB_TRY(context(system_folder(), "finding the system folder"));
    InstallerCommand command = installer_command(files, active, pid, system_dir);
    ProcessOptions options;
    options.program = command.program;
    options.args = command.args;
    for (auto& [name, value] : command.env) options.env.emplace_back(name, value);
    // The installer has to outlive this process, since its first step is to wait for this process
    // to exit.
    options.detached = true;
    MB_TRY_VOID(context(Process::spawn(options), "starting update installer"));
    // Success means only that the installer was started, not that the update took hold.
    return {};
}

}  // namespace marbloft
