// The Windows desktop shell: the shell's "open" verb for addresses, files and folders,
// explorer.exe to show a file selected, and message boxes.
#include "platform/desktop_shell.hpp"

#include "platform/win32/win32.hpp"
// after windows.h
#include <shellapi.h>

#include "platform/windows/windows_desktop.hpp"

namespace marbloft {

namespace {

// ShellExecuteW reports success as a value above 32; below, one of the SE_ERR_ codes.
Result<> shell_open(const wchar_t* target, const wchar_t* parameters, const char* what) {
    const auto r = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", target, parameters, nullptr, SW_SHOWNORMAL));
    if (r > 32) return {};
    switch (r) {
        case SE_ERR_FNF:
        case SE_ERR_PNF:
            return fail("{}: not found", what);
        case SE_ERR_NOASSOC:
            return fail("{}: no application is associated with it", what);
        case SE_ERR_ACCESSDENIED:
            return fail("{}: access denied", what);
        default:
            return fail("{}: the shell could not open it (code {})", what, static_cast<long long>(r));
    }
}

class WindowsDesktopShell final : public DesktopShell {
  public:
    Result<> open_url(const std::string& url) override {
        return shell_open(win32::wide(url).c_str(), nullptr, "opening the address");
    }
    Result<> reveal_file(const std::filesystem::path& file) override {
        const std::wstring parameters = L"/select,\"" + file.wstring() + L"\"";
        return shell_open(L"explorer.exe", parameters.c_str(), "showing the file");
    }
    Result<> open_folder(const std::filesystem::path& folder) override {
        return shell_open(folder.c_str(), nullptr, "opening the folder");
    }
    Result<> open_file(const std::filesystem::path& file) override {
        return shell_open(file.c_str(), nullptr, "opening the file");
    }
    MessageAnswer message_box(const std::string& text, MessageIcon icon, MessageButtons buttons,
                              bool) override {
        // No windows of the program yet, so no owner.
        UINT style = icon == MessageIcon::Warning ? MB_ICONWARNING : MB_ICONINFORMATION;
        style |= buttons == MessageButtons::YesNo ? MB_YESNO | MB_DEFBUTTON2 : MB_OK;
        const int answer = ::MessageBoxW(nullptr, win32::wide(text).c_str(), L"Marbloft", style);
        if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
        return answer == IDYES ? MessageAnswer::Yes : MessageAnswer::No;
    }
};

}  // namespace

std::unique_ptr<DesktopShell> make_windows_desktop_shell() {
    return std::make_unique<WindowsDesktopShell>();
}

}  // namespace marbloft
