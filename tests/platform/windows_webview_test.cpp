// The desktop program on a Windows without the WebView2 runtime (a fresh Wine prefix has none):
// started the way a user starts it, it says what is missing and how to get it, and ends without
// touching what the folder holds.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Box {
    HWND hwnd = nullptr;
    std::wstring text;  // every control's text, one per line
};

// A message box (a dialog window) of the process `pid`, with the texts of its controls.
Box message_box_of(DWORD pid) {
    struct Search {
        DWORD pid;
        Box box;
    } search{pid, {}};
    ::EnumWindows(
        [](HWND hwnd, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            wchar_t cls[64] = {};
            ::GetClassNameW(hwnd, cls, 64);
            if (owner != s->pid || std::wstring(cls) != L"#32770" || !::IsWindowVisible(hwnd)) return TRUE;
            s->box.hwnd = hwnd;
            ::EnumChildWindows(
                hwnd,
                [](HWND child, LPARAM q) -> BOOL {
                    wchar_t text[2048] = {};
                    ::GetWindowTextW(child, text, 2048);
                    reinterpret_cast<Box*>(q)->text += std::wstring(text) + L"\n";
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&s->box));
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.box;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

TEST(WindowsWebView, WithoutTheRuntimeTheProgramSaysWhatIsMissingAndLosesNothing) {
    testing::TempDir dir;
    const fs::path program = dir / executable_file_name("marbloft");
    fs::copy_file(testing::built_program(), program);
    ProcessOptions o;
    o.program = program;
    o.env = {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt}};
    // The folder as a user left it: settings of their own, and an export.
    o.args = {"invoke", "get_status"};
    ASSERT_EQ(run_captured(o).value().exit_code, 0);
    const std::string settings = testing::read_text(dir / "config.toml") + "\n# mine\n";
    testing::write_text(dir / "config.toml", settings);
    fs::create_directories(dir / "output");
    testing::write_text(dir / "output/clip.gif", "GIF89a");

    o.args = {};
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto child = Process::spawn(o);
    ASSERT_TRUE(child) << child.error().to_string();
    std::string err;
    std::thread read_err([&] { err = child->errors()->read_to_end(); });
    std::thread read_out([&] { (void)child->output()->read_to_end(); });

    // Started from the desktop there is no terminal: the reason comes in a message box.
    Box box;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         !box.hwnd && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
        if (child->try_wait().value()) break;
        box = message_box_of(static_cast<DWORD>(child->pid()));
    }
    ASSERT_TRUE(box.hwnd) << "no message box; standard error: " << err;
    EXPECT_NE(box.text.find(L"WebView2 runtime not found"), std::wstring::npos) << narrow(box.text);
    EXPECT_NE(box.text.find(L"Install the Evergreen WebView2 Runtime"), std::wstring::npos)
        << narrow(box.text);
    ::PostMessageW(box.hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);

    std::optional<int> code;
    for (auto until = std::chrono::steady_clock::now() + 30s;
         !code && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms))
        code = child->try_wait().value();
    if (!code) child->terminate();
    read_err.join();
    read_out.join();
    ASSERT_TRUE(code) << "still running after the message was answered";
    EXPECT_EQ(*code, 1);
    EXPECT_NE(err.find("WebView2 runtime not found"), std::string::npos) << err;

    std::string logged;
    for (const auto& entry : fs::directory_iterator(dir / "logs")) logged += testing::read_text(entry.path());
    EXPECT_NE(logged.find("WebView2 runtime not found"), std::string::npos) << logged;
    EXPECT_EQ(testing::read_text(dir / "config.toml"), settings);
    EXPECT_EQ(testing::read_text(dir / "output/clip.gif"), "GIF89a");
}

}  // namespace
}  // namespace marbloft
