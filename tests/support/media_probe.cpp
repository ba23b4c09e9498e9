/*
 * Runs the tests' FFmpeg and reads facts about a media file out of its text output. Stream types,
 * codecs, sizes and the duration come from the summary on the error output, matched line by line
 * and then split into fields. Packet times come from the checksum listing on the standard output.
 * Both paths go through one helper that starts the program and evens out line ends, and problems
 * are reported as failures of the running test.
 */
#include "support/media_probe.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace marbloft::testing {

namespace {

// A failed start fails the test and gives empty output, so callers simply find no lines. The exit
// code is left to them. Carriage returns must go because "." in the patterns below does not match
// one.
ProcessOutput run_test_ffmpeg(std::vector<std::string> args) {
    ProcessOptions o;
    o.program = test_ffmpeg();
    o.args = std::move(args);
    auto out = run_captured(o);
    EXPECT_TRUE(out) << out.error().to_string();
    if (!out) return {};
    for (std::string* text : {&out->out, &out->err}) std::erase(*text, '\r');
    return *out;
}

// The fields of a stream's description, split at the commas outside parentheses.
std::vector<std::string> fields_of(const std::string& text) {
    // Starting with one field means fields[0] exists even for empty text, which probe_media relies
    // on.
    std::vector<std::string> fields(1);
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (c == ',' && depth == 0) {
            fields.emplace_back();
            // Drops the blank after the comma, since the size pattern must match from a field's
            // first character. "h264 (High), yuv420p(tv, bt709), 1280x720" gives three fields.
            if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace

std::string ProbedMedia::stream_lines() const {
    std::string out;
    for (const auto& s : streams)
        out += s.type == "video"
                   ? s.type + "," + std::to_string(s.width) + "," + std::to_string(s.height) + "\n"
                   : s.type + "\n";
    return out;
}

ProbedMedia probe_media(const std::filesystem::path& file) {
    // Without an output FFmpeg only describes the input, and says it needs an output.
    const auto out = run_test_ffmpeg({"-hide_banner", "-nostdin", "-i", file.string()});
    ProbedMedia media;
    // The lazy part skips what may follow the stream number, as in "Stream #0:0[0x1](und): Video:
    // h264".
    static const std::regex stream(R"(^\s*Stream #\d+:\d+.*?: (Video|Audio|Subtitle|Data): (.*)$)");
    static const std::regex size(R"(^(\d+)x(\d+)\b.*)");
    static const std::regex duration(R"(Duration: (\d+):(\d+):(\d+(\.\d+)?))");
    std::istringstream lines(out.err);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // "00:01:02.50" gives 62.5. "N/A" does not match and leaves the -1.
        if (std::regex_search(line, m, duration))
            media.duration_secs = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stod(m[3]);
        if (!std::regex_match(line, m, stream)) continue;
        ProbedStream s;
        s.type = m[1];
        s.type[0] = static_cast<char>(s.type[0] - 'A' + 'a');
        const auto fields = fields_of(m[2]);
        // "h264 (High)" becomes "h264"; without a blank the whole field is kept.
        s.codec = fields[0].substr(0, fields[0].find(' '));
        if (s.type == "video") {
            if (fields.size() > 1) s.pixels = fields[1];
            for (const auto& f : fields) {
                std::smatch d;
                // The position of the size is not fixed, so the first field that starts like
                // "1280x720" is taken.
                if (!std::regex_match(f, d, size)) continue;
                s.width = static_cast<std::uint32_t>(std::stoul(d[1]));
                s.height = static_cast<std::uint32_t>(std::stoul(d[2]));
                break;
            }
        }
        media.streams.push_back(s);
    }
    EXPECT_FALSE(media.streams.empty()) << file << ": " << out.err;
    return media;
}

std::vector<double> video_packet_times(const std::filesystem::path& file) {
    // Copying lists the packets without decoding them, and mapping one stream makes its index 0 in
    // every line.
    const auto out = run_test_ffmpeg({"-v", "error", "-nostdin", "-i", file.string(), "-map", "0:v:0", "-c",
                                      "copy", "-f", "framecrc", "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    double tb = 0;
    std::vector<double> times;
    std::istringstream lines(out.out);
    for (std::string line; std::getline(lines, line);) {
        long long num = 0, den = 0;
        // The time base comes in the header, ahead of the packets. With 1/15360, a pts of 7680
        // becomes 0.5 seconds.
        if (std::sscanf(line.c_str(), "#tb 0: %lld/%lld", &num, &den) == 2 && den != 0)
            tb = static_cast<double>(num) / static_cast<double>(den);
        long long dts = 0, pts = 0;
        if (!line.starts_with("#") && std::sscanf(line.c_str(), "0, %lld, %lld,", &dts, &pts) == 2)
            times.push_back(static_cast<double>(pts) * tb);
    }
    return times;
}

}  // namespace marbloft::testing
