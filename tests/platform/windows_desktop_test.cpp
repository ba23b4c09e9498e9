// The Windows desktop services against a real window, real key presses and a real sound server
// (under Wine on an X display and PulseAudio's null sink in the Linux test run).
#include "platform/windows/windows_desktop.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_capture.hpp"
#include "encode/output_details.hpp"
#include "platform/process.hpp"
#include "support/program_folder.hpp"
#include "support/test_support.hpp"
#include "updates/installer.hpp"

namespace marbloft {
namespace {

using namespace std::chrono_literals;

void pump_messages(std::chrono::milliseconds for_how_long) {
    const auto until = std::chrono::steady_clock::now() + for_how_long;
    while (std::chrono::steady_clock::now() < until) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(10ms);
    }
}

// A borderless window on top of everything, filled with one colour.
class ColourWindow {
  public:
    ColourWindow(RECT where, COLORREF colour) {
        WNDCLASSW cls{};
        cls.lpfnWndProc = ::DefWindowProcW;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = L"MarbloftTestColour";
        ::RegisterClassW(&cls);
        hwnd_ = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, cls.lpszClassName, L"colour",
                                  WS_POPUP | WS_VISIBLE, where.left, where.top, where.right - where.left,
                                  where.bottom - where.top, nullptr, nullptr, cls.hInstance, nullptr);
        set(colour);
    }
    ~ColourWindow() {
        ::DestroyWindow(hwnd_);
        if (brush_) ::DeleteObject(brush_);
    }
    void set(COLORREF colour) {
        HBRUSH old = brush_;
        brush_ = ::CreateSolidBrush(colour);
        ::SetClassLongPtrW(hwnd_, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush_));
        ::InvalidateRect(hwnd_, nullptr, TRUE);
        ::UpdateWindow(hwnd_);
        if (old) ::DeleteObject(old);
        pump_messages(400ms);
    }
    bool valid() const { return hwnd_ != nullptr; }

  private:
    HWND hwnd_ = nullptr;
    HBRUSH brush_ = nullptr;
};

// How many pixels of a B, G, R, A picture are exactly the colour, opaque.
std::size_t count_of(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                     std::size_t stride, COLORREF colour) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = pixels + y * stride + x * 4;
            n += p[0] == GetBValue(colour) && p[1] == GetGValue(colour) && p[2] == GetRValue(colour) &&
                 p[3] == 255;
        }
    return n;
}

TEST(WindowsScreen, FramesShowAWindowWhereItIsAndComeOnlyWhenItChanges) {
    auto displays = make_windows_displays();
    auto monitors = displays->monitors();
    ASSERT_TRUE(monitors) << monitors.error().to_string();
    const Monitor* primary = primary_monitor(*monitors);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->bounds.width, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(primary->bounds.height, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CYSCREEN)));

    const COLORREF red = RGB(200, 30, 40), blue = RGB(20, 60, 210);
    ColourWindow window(
        {primary->bounds.x + 120, primary->bounds.y + 80, primary->bounds.x + 210, primary->bounds.y + 140},
        red);
    ASSERT_TRUE(window.valid());

    // A still that holds the window and some of the desktop around it.
    auto still = displays->grab_still({primary->bounds.x + 100, primary->bounds.y + 60, 130, 100});
    ASSERT_TRUE(still) << still.error().to_string();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(still->bgra.data());
    EXPECT_EQ(count_of(bytes, 130, 100, 130 * 4, red), 90u * 60u);

    auto source = make_gdi_frame_source();
    auto grabber = source->open({*primary, {120, 80, 90, 60}, false});
    ASSERT_TRUE(grabber) << grabber.error().to_string();
    auto first = (*grabber)->next_frame(20ms);
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->width, 90u);
    EXPECT_EQ((*first)->height, 60u);
    EXPECT_EQ(count_of((*first)->pixels, 90, 60, (*first)->stride, red), 90u * 60u);
    EXPECT_TRUE((*first)->time_ticks.has_value());

    auto unchanged = (*grabber)->next_frame(20ms);
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(unchanged->has_value()) << "a frame of a screen that did not change";

    window.set(blue);
    auto changed = (*grabber)->next_frame(20ms);
    ASSERT_TRUE(changed);
    ASSERT_TRUE(changed->has_value()) << "no frame after the window changed colour";
    EXPECT_EQ(count_of((*changed)->pixels, 90, 60, (*changed)->stride, blue), 90u * 60u);
}

void send_keys(std::initializer_list<WORD> keys, bool down) {
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = key;
        in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        inputs.push_back(in);
    }
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST(WindowsHotkeys, APressReachesTheHandlerAndItsReleaseFollows) {
    auto hotkeys = make_windows_hotkeys();
    std::atomic<int> presses{0}, releases{0};
    hotkeys->set_handler([&](const Shortcut& s, bool pressed) {
        if (s.text() != "Ctrl+Shift+F9") return;
        (pressed ? presses : releases)++;
    });
    const Shortcut shortcut{kCtrl | kShift, "F9"};
    ASSERT_TRUE(hotkeys->register_shortcut(shortcut));
    EXPECT_TRUE(hotkeys->is_registered(shortcut));
    auto again = hotkeys->register_shortcut(shortcut);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "Ctrl+Shift+F9 is already registered");
    EXPECT_FALSE(hotkeys->register_shortcut({kCtrl, "NoSuchKey"}));

    send_keys({VK_CONTROL, VK_SHIFT, VK_F9}, true);
    send_keys({VK_F9, VK_SHIFT, VK_CONTROL}, false);
    for (int i = 0; i < 300 && releases == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);

    ASSERT_TRUE(hotkeys->unregister_shortcut(shortcut));
    EXPECT_FALSE(hotkeys->is_registered(shortcut));
    send_keys({VK_CONTROL, VK_SHIFT, VK_F9}, true);
    send_keys({VK_F9, VK_SHIFT, VK_CONTROL}, false);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(presses, 1) << "a press after the shortcut was released";
}

// A WAVE file in memory: `seconds` of a 440 Hz tone at half scale, 48 kHz mono 16-bit.
std::string tone_wave(double seconds) {
    const std::uint32_t rate = 48000, frames = static_cast<std::uint32_t>(rate * seconds);
    std::string data(frames * 2, '\0');
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(16384 * std::sin(2 * 3.14159265358979 * 440 * i / rate));
        std::memcpy(&data[i * 2], &v, 2);
    }
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    return "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) +
           u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" +
           u32(static_cast<std::uint32_t>(data.size())) + data;
}

// The largest magnitude in a packet of the stream's format.
float peak_of(const AudioPacket& p, const MixFormat& f) {
    std::vector<std::uint8_t> floats;
    append_as_f32(f.format, p.data, floats);
    float peak = 0;
    for (std::size_t i = 0; i + 4 <= floats.size(); i += 4) {
        float v;
        std::memcpy(&v, &floats[i], 4);
        peak = std::max(peak, std::abs(v));
    }
    return p.silent ? 0.0f : peak;
}

TEST(WindowsSound, ATonePlayedOnTheOutputArrivesThroughTheCaptureLoop) {
    // Loopback streams cannot be read under Wine (its capture client refuses them); where they
    // fail, they fail at a named step.
    if (auto loopback = make_wasapi_loopback()->open(); !loopback) {
        EXPECT_NE(loopback.error().to_string().find(": "), std::string::npos) << loopback.error().to_string();
    }

    // The same capture loop on the sound server's monitor of the output, a recording device.
    auto stream = make_wasapi_loopback(WasapiEndpoint::DefaultRecording)->open();
    ASSERT_TRUE(stream) << stream.error().to_string();
    const MixFormat format = (*stream)->format();
    EXPECT_GT(format.sample_rate, 0u);
    EXPECT_GT(format.channels, 0u);
    ASSERT_TRUE((*stream)->start());

    const std::string wave = tone_wave(3.0);
    ASSERT_TRUE(::PlaySoundA(wave.data(), nullptr, SND_MEMORY | SND_ASYNC | SND_NODEFAULT));
    float peak = 0;
    std::uint64_t frames = 0;
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until && peak < 0.1f) {
        auto waiting = (*stream)->next_packet_size();
        ASSERT_TRUE(waiting) << waiting.error().to_string();
        if (*waiting == 0) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        auto packet = (*stream)->get_buffer();
        ASSERT_TRUE(packet) << packet.error().to_string();
        frames += packet->frames;
        peak = std::max(peak, peak_of(*packet, format));
        ASSERT_TRUE((*stream)->release_buffer(packet->frames));
    }
    ::PlaySoundA(nullptr, nullptr, 0);
    EXPECT_TRUE((*stream)->stop());
    EXPECT_GT(frames, 0u);
    EXPECT_GT(peak, 0.1f) << "the tone (half scale) did not arrive; " << frames << " frames read";
}

// Runs the tests' FFmpeg and returns what it wrote to its standard output.
std::string ffmpeg_output(std::vector<std::string> args) {
    ProcessOptions o;
    o.program = testing::test_ffmpeg();
    o.args = {"-v", "error"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    auto out = run_captured(o);
    EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error().to_string());
    return out ? out->out : "";
}

// The red, green and blue of a pixel of one frame of `file` at `secs`.
std::array<int, 3> pixel_at(const std::filesystem::path& file, double secs, int x, int y, int width) {
    const std::string rgb = ffmpeg_output({"-ss", std::to_string(secs), "-i", file.string(), "-frames:v", "1",
                                           "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    if (rgb.size() < at + 3) return {-1, -1, -1};
    return {static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
            static_cast<unsigned char>(rgb[at + 2])};
}

bool is_red_or_blue(const std::array<int, 3>& c) {
    return (c[0] > 200 && c[1] < 60 && c[2] < 60) || (c[0] < 60 && c[1] < 60 && c[2] > 200);
}

// `marbloft.exe record` through its front door: GDI frames of a window that changes colour, the
// sound of the output through the capture loop, FFmpeg for Windows beside the program.
TEST(WindowsRecording, AChangingWindowBecomesAnMp4WithSoundAndAGifUnderItsTarget) {
    testing::ProgramFolder t;
    ColourWindow window({40, 40, 360, 280}, RGB(255, 0, 0));
    ASSERT_TRUE(window.valid());
    const std::string wave = tone_wave(12.0);
    ASSERT_TRUE(::PlaySoundA(wave.data(), nullptr, SND_MEMORY | SND_ASYNC | SND_NODEFAULT));

    // The window changes colour (on this thread, which owns it) until the recording is saved.
    const auto record = [&](std::vector<std::string> args) {
        auto run = std::async(std::launch::async, [&] {
            return t.run(args, {{"MARBLOFT_TEST_SOUND_SOURCE", "recording"}});
        });
        for (int i = 0; run.wait_for(0ms) != std::future_status::ready; ++i)
            window.set(i % 2 ? RGB(0, 0, 255) : RGB(255, 0, 0));
        return run.get();
    };

    auto out = record({"record", "-o", "clip.mp4", "--region", "0,0,400,320", "--seconds", "3", "--audio"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err.find("warning"), std::string::npos) << out.err;
    const auto mp4 = t.work / "clip.mp4";
    auto details = inspect_output(testing::test_ffmpeg(), mp4);
    ASSERT_TRUE(details) << details.error().to_string();
    EXPECT_EQ(details->width, 400u);
    EXPECT_EQ(details->height, 320u);
    EXPECT_NEAR(details->duration_secs, 3.0, 0.5);
    // Wine has no Graphics Capture: the frames came through GDI, and the log says why.
    std::string logs;
    for (const auto& f : std::filesystem::directory_iterator(t.app / "logs"))
        logs += testing::read_text(f.path());
    EXPECT_NE(logs.find("screen capture: GDI (Graphics Capture is not available: "), std::string::npos)
        << logs;
    // The window where it is, in one of its colours; the corner outside it in neither.
    for (double at : {0.5, 1.5, 2.5}) {
        EXPECT_TRUE(is_red_or_blue(pixel_at(mp4, at, 200, 160, 400))) << at;
        EXPECT_FALSE(is_red_or_blue(pixel_at(mp4, at, 10, 10, 400))) << at;
    }
    // The tone, at half scale, in the sound track.
    const std::string pcm =
        ffmpeg_output({"-i", mp4.string(), "-map", "0:a", "-f", "f32le", "-ac", "1", "pipe:1"});
    float peak = 0;
    for (std::size_t i = 0; i + 4 <= pcm.size(); i += 4) {
        float v;
        std::memcpy(&v, &pcm[i], 4);
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_GT(pcm.size(), 48000u * 4) << "less than a second of sound";
    EXPECT_GT(peak, 0.1f);

    out = record(
        {"record", "-o", "clip.gif", "--region", "0,0,400,320", "--seconds", "2", "--target", "256KiB"});
    ::PlaySoundA(nullptr, nullptr, 0);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const auto gif = t.work / "clip.gif";
    EXPECT_LE(std::filesystem::file_size(gif), 256u * 1024);
    auto g = inspect_output(testing::test_ffmpeg(), gif);
    ASSERT_TRUE(g) << g.error().to_string();
    EXPECT_NEAR(g->duration_secs, 2.0, 0.5);
    const int width = static_cast<int>(g->width);
    EXPECT_TRUE(is_red_or_blue(pixel_at(gif, 1.0, width / 2, static_cast<int>(g->height) / 2, width)));
}

// Updating: the installer is the system folder's PowerShell (here a stand-in that writes down how
// it was started), with the whole script as its command and the update's data only in its
// environment, and a PowerShell in the working folder is never the one started.
TEST(WindowsUpdate, TheInstallerIsTheSystemPowerShellWithTheScriptAndItsData) {
    namespace fs = std::filesystem;
    testing::ProgramFolder t;
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    const fs::path folder = fs::path(system) / "WindowsPowerShell" / "v1.0";
    const fs::path powershell = folder / "powershell.exe";
    // Wine's own stand-in is kept aside for the length of the test.
    struct Aside {
        fs::path file, kept;
        ~Aside() {
            std::error_code ec;
            fs::remove(file, ec);
            if (fs::exists(kept, ec)) fs::rename(kept, file, ec);
        }
    } aside{powershell, folder / "powershell.exe.marbloft-test"};
    fs::create_directories(folder);
    if (fs::exists(powershell) && !fs::exists(aside.kept)) fs::rename(powershell, aside.kept);
    fs::copy_file(testing::child_program(), powershell, fs::copy_options::overwrite_existing);
    // A planted one where a relative name would be looked for.
    const fs::path planted = t.work / "WindowsPowerShell" / "v1.0";
    fs::create_directories(planted);
    fs::copy_file(testing::child_program(), planted / "powershell.exe");

    // A pending update: a copy of the program itself.
    fs::copy_file(t.program(), t.app / "Marbloft.update-ready.exe");
    const fs::path record = t.work / "started.bin";
    const std::string names = "MARBLOFT_UPDATE_ACTIVE,MARBLOFT_UPDATE_REPLACEMENT,MARBLOFT_UPDATE_LOG";
    const auto out =
        t.run({"invoke", "apply_update"}, {{"MB_RECORD", record.string()}, {"MB_RECORD_ENV", names}});
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    std::error_code ec;
    for (int i = 0; i < 200 && !(fs::exists(record, ec) && fs::file_size(record, ec) > 0); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(record, ec)) << "the installer was not started";
    std::this_thread::sleep_for(500ms);  // written whole

    std::vector<std::string> fields;
    const std::string text = testing::read_text(record);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        fields.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    ASSERT_EQ(fields.size(), 8u);
    // The script whole through the command line's quoting, and the data in the environment.
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.begin() + 5),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                        std::string(powershell_installer_script())}));
    const auto same_file = [](const std::string& field, const std::string& prefix, const fs::path& want) {
        std::error_code missing;
        return field.starts_with(prefix) &&
               fs::equivalent(fs::path(field.substr(prefix.size())), want, missing);
    };
    EXPECT_TRUE(same_file(fields[0], "", powershell)) << "started as " << fields[0];
    EXPECT_TRUE(same_file(fields[5], "MARBLOFT_UPDATE_ACTIVE=", t.program())) << fields[5];
    EXPECT_TRUE(same_file(fields[6], "MARBLOFT_UPDATE_REPLACEMENT=", t.app / "Marbloft.update-ready.exe"))
        << fields[6];
    EXPECT_EQ(fields[7].rfind("MARBLOFT_UPDATE_LOG=", 0), 0u);
    EXPECT_TRUE(fields[7].ends_with("update-apply.log")) << fields[7];
}

}  // namespace
}  // namespace marbloft
