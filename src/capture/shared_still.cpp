/*
 * Takes one still of the screen that a recording would capture and answers it as JSON. The source
 * is chosen as for a recording, one raw BGRA frame is read from it, and ffmpeg turns the frame
 * into a JPEG by way of a temporary file. The capture operation is held throughout, so
 * start_capture is refused in the meantime.
 */
#include "capture/shared_still.hpp"

#include <fstream>

#include "capture/geometry.hpp"
#include "capture/source_choice.hpp"
#include "config/paths.hpp"
#include "ffmpeg/ffmpeg_runner.hpp"
#include "platform/process.hpp"
#include "state/guards.hpp"

namespace marbloft {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A desktop that sends pictures only when the screen changes sends none while it stays still.
constexpr auto kPictureWait = 5s;
constexpr std::uint32_t kStillWidth = 1280;

Result<DesktopStill> first_picture(FrameSource& frames, const Monitor& monitor) {
    const CaptureRect whole{0, 0, monitor.bounds.width, monitor.bounds.height};
    auto grabber = MB_TRY(frames.open({monitor, whole, false}));
    const auto until = std::chrono::steady_clock::now() + kPictureWait;
    // Each wait is at most 250 ms; an empty answer is a quiet interval, not an error, and the
    // deadline is tested only then, so a frame that arrives late still counts.
    for (;;) {
        auto frame = MB_TRY(grabber->next_frame(250ms));
        if (frame) {
            DesktopStill p{frame->width, frame->height, {}};
            // Four bytes a pixel, without the padding that stride may add, as ffmpeg's rawvideo
            // input expects rows end to end: a width of 1366 gives 5464 bytes.
            const std::size_t row = std::size_t{frame->width} * 4;
            p.bgra.reserve(row * frame->height);
            for (std::uint32_t y = 0; y < frame->height; ++y)
                p.bgra.append(reinterpret_cast<const char*>(frame->pixels) + y * frame->stride, row);
            return p;
        }
        if (std::chrono::steady_clock::now() > until)
            return fail(
                "the desktop sent no picture of the screen (it sends one when something on it changes); "
                "move the pointer or a window and try again");
    }
}

Result<std::string> jpeg_of(const fs::path& ffmpeg, const fs::path& folder, const DesktopStill& p) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path raw = folder / "screen-still.bgra";
    {
        // The stream closes at the end of this block, before ffmpeg opens the file.
        std::ofstream out(raw, std::ios::binary | std::ios::trunc);
        out.write(p.bgra.data(), std::streamsize(p.bgra.size()));
        if (!out.flush()) {
            fs::remove(raw, ec);
            return fail("writing the screen's picture to {}", raw.string());
        }
    }
    ProcessOptions o;
    o.program = ffmpeg;
    o.args = {"-hide_banner",
              "-loglevel",
              "error",
              "-f",
              "rawvideo",
              "-pix_fmt",
              "bgra",
              "-s",
              fmt::format("{}x{}", p.width, p.height),
              "-i",
              raw.string(),
              "-frames:v",
              "1"};
    // A height of -2 keeps the proportions and rounds to an even number: 2560x1440 becomes
    // 1280x720. Narrower screens are not enlarged.
    if (p.width > kStillWidth) o.args.insert(o.args.end(), {"-vf", fmt::format("scale={}:-2", kStillWidth)});
    o.args.insert(o.args.end(), {"-c:v", "mjpeg", "-f", "image2pipe", "pipe:1"});
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto run = run_captured(o);
    // Done before the result is looked at, so success and failure alike clear the raw picture
    // away.
    fs::remove(raw, ec);
    if (!run) return fail(std::move(run.error()).context("making the screen's picture"));
    if (run->exit_code == 0 && !run->out.empty()) return std::move(run->out);
    return fail(ffmpeg_failure_message("screen picture", run->exit_code, run->err));
}

}  // namespace

Result<nlohmann::json> shared_screen_still(App& app) {
    AppState& st = app.state;
    auto op = MB_TRY(busy::try_capture_op(st));
    // A paused recording still has its session, so it is refused too.
    if (st.session.get()) return fail("a recording is running");
    MB_TRY_VOID(busy::require_ffmpeg(st));

    const CaptureGrant grant = MB_TRY(choose_source(app, false));
    const Monitor monitor = MB_TRY(primary_monitor_of(grant.monitors));
    if (!grant.frames) return fail("no screen capture service");
    // The desktop's sharing ends with the grabber, once the picture is read.
    const DesktopStill picture = MB_TRY(first_picture(*grant.frames, monitor));
    std::string jpeg = MB_TRY(jpeg_of(paths::ffmpeg(st.app_dir), paths::temp_dir(st.app_dir), picture));
    // Width and height are the frame's own, even when the JPEG was scaled down.
    return nlohmann::json{
        {"x", monitor.bounds.x},
        {"y", monitor.bounds.y},
        {"width", picture.width},
        {"height", picture.height},
        {"image", nlohmann::json::binary(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()))}};
}

}  // namespace marbloft
