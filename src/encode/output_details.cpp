/*
 * Measures a finished video by having FFmpeg list its packets as text and doing arithmetic on that
 * list. inspect_output runs the process and hands its captured output to parse_framecrc, which
 * needs only text and so works without FFmpeg. The helpers return empty optionals for missing or
 * malformed parts, and parse_framecrc turns those from the header into one error.
 */
#include "encode/output_details.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "ffmpeg/ffmpeg_runner.hpp"
#include "platform/process.hpp"

namespace marbloft {

namespace {

const std::string kStartFailed = "reading rendered output details";
constexpr const char* kUnreadable = "could not read the output dimensions or frame timing";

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

}  // namespace

Result<OutputDetails> parse_framecrc(std::string_view framecrc) {
    // The views in all_lines and those cut from them point into this string, so it has to outlive
    // them.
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

    // FFmpeg writes the time base before the dimensions, so the whole header is searched.
    auto tb = header_value(all_lines, "#tb 0: ");
    auto fraction = tb ? split_once(*tb, '/') : std::nullopt;
    auto num = fraction ? parse_f64(fraction->first) : std::nullopt;
    auto den = fraction ? parse_f64(fraction->second) : std::nullopt;
    if (!num || !den) return fail(kUnreadable);

    std::size_t frames = 0;
    double start = 0, end = 0;
    for (auto line : all_lines) {
        // Header lines start with '#', so this picks the packet records of stream 0.
        if (line.empty() || line.front() != '0') continue;
        std::vector<std::string_view> fields;
        for (std::string_view rest = line;;) {
            auto comma = rest.find(',');
            // With no comma left, substr takes the whole rest, so the last field is stored before
            // the loop ends.
            fields.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        auto pts = fields.size() > 2 ? parse_f64(trim(fields[2])) : std::nullopt;
        auto duration = fields.size() > 3 ? parse_f64(trim(fields[3])) : std::nullopt;
        if (!pts || !duration) break;
        // Copied packets come in decoding order, where B-frames make presentation times jump back,
        // so the span is kept as a running minimum and maximum.
        start = frames == 0 ? *pts : std::min(start, *pts);
        end = frames == 0 ? *pts + *duration : std::max(end, *pts + *duration);
        ++frames;
    }

    // With a time base of 1/30 and 60 frames at 0 to 59, each lasting 1, the span is 60 ticks,
    // which gives 2 seconds and 30 fps.
    details.duration_secs = (end - start) * *num / *den;
    // No records leave a span of 0, and a zero denominator gives infinity or NaN; both stop here,
    // so the division below gets a positive, finite duration.
    if (!std::isfinite(details.duration_secs) || !(details.duration_secs > 0)) return fail(kUnreadable);
    details.fps = static_cast<double>(frames) / details.duration_secs;
    return details;
}

Result<OutputDetails> inspect_output(const std::filesystem::path& ffmpeg, const std::filesystem::path& file) {
    // Copies the first video stream's packets into the checksum muxer: nothing is decoded.
    // (On Windows this query needs CREATE_NO_WINDOW.)
    ProcessOptions options;
    options.program = ffmpeg;
    options.args = {"-v",    "error", "-nostdin", "-i", file.string(), "-map",
                    "0:v:0", "-c:v",  "copy",     "-f", "framecrc",    "pipe:1"};
    options.in = Stdio::Null;
    auto output = run_captured(std::move(options));
    if (!output) return fail(output.error().context(kStartFailed));
    if (output->exit_code != 0)
        return fail(ffmpeg_failure_message("reading output details", output->exit_code, output->err));
    return parse_framecrc(output->out);
}

}  // namespace marbloft
