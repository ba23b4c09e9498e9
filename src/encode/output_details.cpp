/*
 * Asks FFmpeg for a packet listing of a video and derives its size, duration, frame rate or key
 * frame times from the text. framecrc_of produces the listing, and the two parsers read it through
 * the same helpers for header lines, time base and frame records. Timestamps stay in ticks until a
 * parser multiplies them by the time base. The helpers return views into the parser's local text,
 * so that string has to outlive them; results leave as plain numbers.
 */
#include "encode/output_details.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"
#include "ffmpeg/ffmpeg_runner.hpp"
#include "platform/process.hpp"

namespace marbloft {

namespace {

constexpr const char* kUnreadable = "could not read the output dimensions or frame timing";

// Returns the first match, trimmed, as a view into the text behind `lines`.
std::optional<std::string_view> header_value(const std::vector<std::string_view>& lines,
                                             std::string_view prefix) {
    for (auto line : lines)
        if (line.starts_with(prefix)) return trim(line.substr(prefix.size()));
    return std::nullopt;
}

// Splits "<a><sep><b>" at the first separator.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text, char sep) {
    auto at = text.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

// The time base of stream 0, in seconds a tick. FFmpeg writes it before the dimensions, so the
// whole header is searched.
std::optional<double> time_base(const std::vector<std::string_view>& lines) {
    auto tb = header_value(lines, "#tb 0: ");
    auto fraction = tb ? split_once(*tb, '/') : std::nullopt;
    auto num = fraction ? parse_f64(fraction->first) : std::nullopt;
    auto den = fraction ? parse_f64(fraction->second) : std::nullopt;
    // A zero denominator is refused before dividing. "1/100" gives 0.01 seconds a tick.
    if (!num || !den || *den == 0) return std::nullopt;
    const double seconds = *num / *den;
    // Written as !(x > 0) so that NaN is refused along with zero and negative values.
    if (!std::isfinite(seconds) || !(seconds > 0)) return std::nullopt;
    return seconds;
}

struct FrameRecord {
    double pts = 0, duration = 0;  // in ticks of the time base
};

// The frame records of stream 0, up to the first unreadable one.
std::vector<FrameRecord> frame_records(const std::vector<std::string_view>& lines) {
    std::vector<FrameRecord> records;
    for (auto line : lines) {
        // Header lines start with '#' and are skipped. framecrc_of maps a single stream, which is
        // numbered 0 in the listing whatever its number in the file.
        if (line.empty() || line.front() != '0') continue;
        std::vector<std::string_view> fields;
        for (std::string_view rest = line;;) {
            auto comma = rest.find(',');
            fields.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        // The fields are stream, dts, pts, duration, size and checksum, so 2 and 3 are the ones
        // needed.
        auto pts = fields.size() > 2 ? parse_f64(trim(fields[2])) : std::nullopt;
        auto duration = fields.size() > 3 ? parse_f64(trim(fields[3])) : std::nullopt;
        // Records before a damaged line are kept, and everything after it is ignored even if
        // readable.
        if (!pts || !duration) break;
        records.push_back({*pts, *duration});
    }
    return records;
}

// Runs FFmpeg over the first video stream's packets, copied into the checksum muxer after
// `filters` (bitstream filters): nothing is decoded. `label` names the run in a failure's message,
// `starting` a failure to start it. (On Windows this query needs to run without a console.)
Result<std::string> framecrc_of(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                std::string_view label, std::string_view starting,
                                std::optional<std::string> filters) {
    ProcessOptions options;
    options.program = ffmpeg;
    options.args = {"-v", "error", "-nostdin", "-i", path_text(file), "-map", "0:v:0", "-c:v", "copy"};
    // The filter has to come before the output name, as FFmpeg applies options to the file that
    // follows them.
    if (filters) options.args.insert(options.args.end(), {"-bsf:v", std::move(*filters)});
    options.args.insert(options.args.end(), {"-f", "framecrc", "pipe:1"});
    options.in = Stdio::Null;
    auto output = run_captured(std::move(options));
    // A failure to start and a failing exit are told apart: the first keeps the runner's error and
    // adds context, the second builds its message from FFmpeg's error output.
    if (!output) return fail(output.error().context(std::string(starting)));
    if (output->exit_code != 0) return fail(ffmpeg_failure_message(label, output->exit_code, output->err));
    return std::move(output->out);
}

}  // namespace

// Fails unless the size, the time base and a positive duration can all be read.
Result<OutputDetails> parse_framecrc(std::string_view framecrc) {
    std::string text = utf8_lossy(framecrc);
    auto all_lines = lines(text);

    OutputDetails details;
    auto dimensions = header_value(all_lines, "#dimensions 0: ");
    auto size = dimensions ? split_once(*dimensions, 'x') : std::nullopt;
    auto width = size ? parse_u32(size->first) : std::nullopt;
    auto height = size ? parse_u32(size->second) : std::nullopt;
    if (!width || !height) return fail(kUnreadable);
    details.width = *width;
    details.height = *height;

    const auto tick = time_base(all_lines);
    if (!tick) return fail(kUnreadable);
    const auto records = frame_records(all_lines);
    double start = 0, end = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        // Packets are listed in decoding order, so with reordered frames the first and last lines
        // need not hold the earliest start and latest end.
        start = i == 0 ? r.pts : std::min(start, r.pts);
        end = i == 0 ? r.pts + r.duration : std::max(end, r.pts + r.duration);
    }

    // Three frames at 0, 4 and 8 lasting 4 ticks of 0.01 s span 12 ticks: 0.12 s and 25 fps.
    // Without records the span is 0, which the next check turns into an error.
    details.duration_secs = (end - start) * *tick;
    if (!std::isfinite(details.duration_secs) || !(details.duration_secs > 0)) return fail(kUnreadable);
    details.fps = static_cast<double>(records.size()) / details.duration_secs;
    return details;
}

// Unlike parse_framecrc, this needs no dimensions, and a listing without records gives an empty
// list instead of an error.
Result<std::vector<double>> parse_framecrc_times(std::string_view framecrc) {
    std::string text = utf8_lossy(framecrc);
    auto all_lines = lines(text);
    const auto tick = time_base(all_lines);
    if (!tick) return fail(kUnreadable);
    std::vector<double> times;
    for (const auto& r : frame_records(all_lines)) {
        const double t = r.pts * *tick;
        if (std::isfinite(t)) times.push_back(t);
    }
    // Decoding order can differ from display order, so the times are sorted for the caller.
    std::sort(times.begin(), times.end());
    return times;
}

Result<OutputDetails> inspect_output(const std::filesystem::path& ffmpeg, const std::filesystem::path& file) {
    const auto text = MB_TRY(
        framecrc_of(ffmpeg, file, "reading output details", "reading rendered output details", std::nullopt));
    return parse_framecrc(text);
}

Result<std::vector<double>> key_frame_times(const std::filesystem::path& ffmpeg,
                                            const std::filesystem::path& file) {
    // The noise filter drops every packet but the key frames.
    const auto text =
        MB_TRY(framecrc_of(ffmpeg, file, "listing key frames", "listing key frames", "noise=drop=not(key)"));
    return parse_framecrc_times(text);
}

}  // namespace marbloft
