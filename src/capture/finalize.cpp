/*
 * Builds the final clip from recorded video segments and raw float audio pieces, running FFmpeg as
 * a child process where streams must be joined, resampled or muxed. finalize_recording first
 * settles on one video file, then has assemble_audio write a single PCM track, and finally muxes
 * the two or just moves the video into place. Audio positions are counted in whole frames at the
 * first piece's rate, so gaps and overlaps are resolved in integers. Inputs are deleted only after
 * the step that consumes them has succeeded.
 */
#include "capture/finalize.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "ffmpeg/ffmpeg_runner.hpp"
#include "platform/files.hpp"
#include "state/guards.hpp"

namespace marbloft {

namespace fs = std::filesystem;

namespace {

// Rounds to the nearest frame, so 1.5 s at 48000 Hz is 72000. Negative and NaN times give 0 and
// huge ones saturate, because converting an out-of-range double to an integer is undefined.
std::uint64_t frames_at(std::uint32_t rate, double secs) {
    const double v = std::round(double(rate) * secs);
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

// Zero bytes are 0.0 in 32-bit float PCM, so the same buffer serves any channel count.
Result<> write_silence(std::FILE* out, std::uint64_t bytes) {
    static const char zeros[8192] = {};
    while (bytes > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, sizeof zeros));
        if (std::fwrite(zeros, 1, n, out) != n) return fail(os_error(errno).context("writing silence"));
        bytes -= n;
    }
    return {};
}

// Copies `bytes` bytes from `in` at `offset`.
Result<> copy_span(const fs::path& source, std::uint64_t offset, std::uint64_t bytes, std::FILE* out) {
    std::ifstream in(source, std::ios::binary);
    if (!in) return fail("opening {}", path_text(source));
    in.seekg(static_cast<std::streamoff>(offset));
    char buf[8192];
    while (bytes > 0) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(bytes, sizeof buf));
        in.read(buf, want);
        const auto got = in.gcount();
        // A source that runs out early is an error, since the caller has already counted these
        // bytes into its position on the time line.
        if (got <= 0) return fail("audio segment ended before its recorded length");
        if (std::fwrite(buf, 1, std::size_t(got), out) != std::size_t(got))
            return fail(os_error(errno).context("writing aligned audio"));
        bytes -= std::uint64_t(got);
    }
    return {};
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

Result<> ensure_parent(const fs::path& file) {
    const fs::path parent = file.parent_path();
    if (parent.empty()) return fail("output has no parent dir");
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(Error(ec.message()).context("creating output parent dir"));
    return {};
}

// Joins by stream copy through FFmpeg's concat demuxer, so no picture is re-encoded. The result
// and its list file sit side by side in temp_dir.
Result<fs::path> join_segments(const std::vector<fs::path>& segments, const fs::path& temp_dir,
                               const fs::path& ffmpeg) {
    const fs::path joined = temp_dir / "video-concat.mp4";
    MB_TRY_VOID(ensure_parent(joined));
    const fs::path list = joined.parent_path() / "concat-list.txt";
    const std::string text = MB_TRY(concat_list(segments));
    {
        // The enclosing block closes the list before FFmpeg opens it.
        std::ofstream out(list, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) return fail(os_error(errno).context("writing concat list"));
    }
    // "-safe 0" lets the list hold absolute paths, which the demuxer otherwise rejects.
    auto run = run_ffmpeg({ffmpeg,
                           {"-y", "-hide_banner", "-f", "concat", "-safe", "0", "-i", path_text(list), "-c",
                            "copy", path_text(joined)}},
                          "concat");
    std::error_code ignored;
    fs::remove(list, ignored);
    // Checked only after the list is removed, so a failed run doesn't leave it behind.
    MB_TRY_VOID(run);
    return joined;
}

}  // namespace

// One entry per segment in the given order, which becomes the playing order. A name such as
// it's.mp4 is written as 'it'\''s.mp4'.
Result<std::string> concat_list(const std::vector<fs::path>& segments) {
    std::string text;
    for (const auto& s : segments) {
        std::string p = s.string();
        if (!is_valid_utf8(p)) return fail("segment path is not UTF-8");
        for (char& c : p)
            if (c == '\\') c = '/';
        // Inside a quoted entry a quote is written as '\'' (close, escaped quote, reopen).
        std::string quoted;
        for (char c : p) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += fmt::format("file '{}'\n", quoted);
    }
    return text;
}

// Lays the pieces out in one forward pass, never seeking back in the output. Pieces are therefore
// expected in time order: where two overlap, the earlier one in the list keeps the shared time,
// and one lying wholly before the current position is dropped.
Result<std::optional<AlignedAudio>> assemble_audio(const std::vector<AudioSegment>& pieces, double total_secs,
                                                   const fs::path& out_path, const fs::path& ffmpeg) {
    if (pieces.empty()) return std::optional<AlignedAudio>{};
    const std::uint32_t rate = pieces.front().sample_rate;
    const std::uint16_t channels = pieces.front().channels;
    if (rate == 0 || channels == 0) return fail("the first audio piece has no sample format");
    // A frame is one 4-byte float sample for each channel.
    const std::uint64_t frame_bytes = std::uint64_t{channels} * 4;
    const std::uint64_t total = frames_at(rate, total_secs);

    std::unique_ptr<std::FILE, FileCloser> out(open_stdio_file(out_path, "wb"));
    if (!out) return fail(os_error(errno).context("creating aligned audio file"));
    const fs::path resampled = fs::path(out_path).replace_extension("resampled.pcm");
    // Frames written so far, which is also the next free place on the time line.
    std::uint64_t pos = 0;

    auto result = [&]() -> Result<> {
        for (const auto& piece : pieces) {
            const std::uint64_t s = frames_at(rate, piece.start_secs);
            const std::uint64_t e = std::min(frames_at(rate, piece.end_secs), total);
            // Start after whatever is already written. At 48000 Hz, with 0 to 1 s written, a piece
            // from 0.5 to 2 s has s = 24000 and e = 96000; b becomes 48000, so its first 24000
            // frames are skipped and up to 48000 are copied.
            const std::uint64_t b = std::max(s, pos);
            if (b >= e) continue;

            fs::path source = piece.path;
            // Raw PCM has no header, so the piece's own format must be given before "-i" and the
            // wanted one after it. Each conversion overwrites the same scratch file, which is
            // copied out before the next piece needs it.
            if (piece.sample_rate != rate || piece.channels != channels) {
                MB_TRY_VOID(
                    run_ffmpeg({ffmpeg,
                                {"-y", "-hide_banner", "-f", "f32le", "-ar",
                                 std::to_string(piece.sample_rate), "-ac", std::to_string(piece.channels),
                                 "-i", path_text(piece.path), "-ar", std::to_string(rate), "-ac",
                                 std::to_string(channels), "-f", "f32le", path_text(resampled)}},
                               "audio resampling"));
                source = resampled;
            }
            std::error_code ec;
            const std::uint64_t length = fs::file_size(source, ec);
            if (ec) return fail(Error(ec.message()).context(fmt::format("reading {}", path_text(source))));
            // Whole frames only; a partial frame at the end of the file is left out.
            const std::uint64_t available = length / frame_bytes;
            const std::uint64_t skip = b - s;
            const std::uint64_t after_skip = available > skip ? available - skip : 0;
            const std::uint64_t n = std::min(e - b, after_skip);
            // Leaves pos alone, so the next piece or the tail fills this span with silence.
            if (n == 0) continue;
            MB_TRY_VOID(write_silence(out.get(), (b - pos) * frame_bytes));
            MB_TRY_VOID(copy_span(source, skip * frame_bytes, n * frame_bytes, out.get()));
            // Advances by what was really copied. A piece shorter than its recorded span leaves a
            // gap that later silence covers, keeping the following pieces in sync.
            pos = b + n;
        }
        if (pos > 0) MB_TRY_VOID(write_silence(out.get(), (total - std::min(total, pos)) * frame_bytes));
        // Flushed here to report late write errors, as FileCloser ignores the result of fclose.
        if (std::fflush(out.get()) != 0) return fail(os_error(errno).context("writing aligned audio"));
        return {};
    }();
    std::error_code ignored;
    fs::remove(resampled, ignored);
    // The lambda holds back its error until the scratch file has been removed.
    MB_TRY_VOID(result);
    if (pos == 0) return std::optional<AlignedAudio>{};
    return std::optional<AlignedAudio>(AlignedAudio{rate, channels});
}

// A single segment without usable audio needs no FFmpeg at all: it is only renamed. Anything else
// runs the tool at least once.
Result<fs::path> finalize_recording(const FinalizeInput& input, const fs::path& temp_dir,
                                    const fs::path& ffmpeg) {
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const fs::path clip = temp_dir / fmt::format("recording-{}.mp4", now_ms);
    std::error_code ignored;

    fs::path video;
    if (input.segments.size() == 1) {
        video = input.segments.front();
    } else {
        if (!fs::exists(ffmpeg, ignored)) return fail(Error(busy::ffmpeg_missing_text()).context("concat"));
        video = MB_TRY(context(join_segments(input.segments, temp_dir, ffmpeg), "concat"));
        // The joined file now holds their content. If a later step fails, it stays in temp_dir.
        for (const auto& s : input.segments) fs::remove(s, ignored);
    }

    const fs::path aligned = temp_dir / "audio-concat.pcm";
    std::optional<AlignedAudio> audio;
    if (!input.audio.empty())
        audio = MB_TRY(
            context(assemble_audio(input.audio, input.total_secs, aligned, ffmpeg), "assembling audio"));

    // Empty both when there were no pieces and when none contributed a frame, so the clip then
    // gets no silent track.
    if (audio) {
        auto mux = [&]() -> Result<> {
            MB_TRY_VOID(ensure_parent(clip));
            // Video packets are copied and only the audio is encoded, to AAC. "-shortest" ends the
            // clip with the shorter of the two streams.
            return run_ffmpeg({ffmpeg, {"-y",        "-hide_banner",
                                        "-i",        path_text(video),
                                        "-f",        "f32le",
                                        "-ar",       std::to_string(audio->sample_rate),
                                        "-ac",       std::to_string(audio->channels),
                                        "-i",        path_text(aligned),
                                        "-c:v",      "copy",
                                        "-c:a",      "aac",
                                        "-b:a",      "192k",
                                        "-shortest", path_text(clip)}},
                              "mux");
        };
        MB_TRY_VOID(context(mux(), "mux"));
        if (video != clip) fs::remove(video, ignored);
    } else {
        std::error_code ec;
        fs::rename(video, clip, ec);
        // Renaming can fail, for instance across file systems, so the content is copied instead.
        // The removal below then deletes the source; after a successful rename it finds nothing.
        if (ec) MB_TRY_VOID(context(copy_file_over(video, clip), "finalizing"));
        if (video != clip) fs::remove(video, ignored);
    }

    // Reached only on success, so a failed run keeps the audio pieces on disk.
    fs::remove(aligned, ignored);
    for (const auto& piece : input.audio) fs::remove(piece.path, ignored);
    log::capture()->info("recording finalized: {}", path_text(clip));
    return clip;
}

}  // namespace marbloft
