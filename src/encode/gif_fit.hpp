// Size-targeted GIF that spends its budget: samples spread over the clip predict the size, the
// frame rate is chosen for the picture it leaves, and full encodes search the width between the
// last too-large and the largest fitting encode until the file lands close under the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "encode/gif_export.hpp"

namespace marbloft {

// One measured encode: the value of the searched setting and the bytes it produced.
struct GifProbe {
    double at = 0;
    double bytes = 0;
};

// The next value of the searched setting (width, or frame rate in "resolution" mode), whose
// bytes grow with it: between the largest fitting probe and the smallest one over target when
// both exist, towards `aim` bytes along a power law through the nearest probes (exponent
// `growth` when only one is known). The result is a multiple of `step` inside [lo, hi]; none
// when no untried value is left between the probes.
std::optional<double> next_gif_probe(const std::optional<GifProbe>& fits, const std::optional<GifProbe>& over,
                                     double aim, double growth, double lo, double hi, double step);

// Windows of output time the prediction samples: `count` windows of `length` seconds centred at
// (i + 0.5) / count of a clip of `duration` seconds; the whole clip when they would cover it.
// Given the clip's key frames (seconds, ascending), each window starts at the one nearest its
// start instead, within half the windows' spacing, where its length fits there after the window
// before it.
std::vector<SourceRange> gif_sample_windows(double duration, int count, double length,
                                            const std::vector<double>& key_frames = {});

// The widest even width of at most `width` (and no more than a few pixels narrower) at which the
// source's aspect gives a whole number of rows, or the nearest to one: a picture scaled by exactly
// the same factor both ways, without the fraction of a row that shifts it against the source.
// Given a `widest` above `width`, such a width above `width` and at most `widest` is taken where it
// is nearer than the one below.
std::uint32_t gif_width_for_aspect(std::uint32_t width, std::uint32_t source_width,
                                   std::uint32_t source_height, std::uint32_t widest = 0);

// The part of `job` its samples encode: the sample windows as one clip (trimmed to them, the gaps
// removed), without click highlights.
EncodeJob gif_sample_job(const EncodeJob& job);

// The lengths in seconds of the windows a sample job (gif_sample_job, or one window of a clip)
// keeps: its trimmed stretch split by its removed ranges.
std::vector<double> gif_sample_window_secs(const EncodeJob& sample);

// The share of a sample's bytes, scaled by the clip's length over the sample's, that the whole clip
// is predicted to take. Each window's first frame shows a picture seconds away from the frame
// before it, which a clip of held frames and small changes codes in full only once, at its start:
// the clip is predicted as the sample's first frame and, for each of its later frames, the mean of
// the sample's frames that start no window. `gif` is the sample encoded at `fps`, its windows
// `window_secs` long; 1 where there is one window, where its frames do not match the windows, or
// where the windows' first frames make up little of the sample.
double gif_sample_share(std::string_view gif, const std::vector<double>& window_secs, std::uint32_t fps,
                        double clip_secs);

// The FFmpeg runs that cut the sample windows of `job` out of its recording, cropped, each into a
// file of its own in `dir` (raw pictures, or lossless ones where raw would take too much room),
// read from the key frame before it; they may run side by side.
// Without `key_frames` (the recording's, in seconds) the windows are those of gif_sample_job; with
// them they start at key frames (gif_sample_windows), so that a run decodes little more than its
// window. `list` is the text of a concat list that joins the files in order, for a file in `dir`;
// `width` and `height` are the picture size of the cut.
struct GifSampleCut {
    std::vector<std::vector<std::string>> runs;
    std::vector<std::filesystem::path> files;
    std::string list;
    std::uint32_t width = 0, height = 0;
    bool raw = false;  // raw pictures in NUT, else lossless ones in Matroska
};
GifSampleCut gif_sample_cut(const EncodeJob& job, const std::filesystem::path& dir,
                            const std::vector<double>& key_frames = {});

// The lossy LZW level an export tries on its samples. (With close colours merged, 80 gave more
// picture per byte than 40 on text and a dragged window at 1 and 4 MiB.)
inline constexpr int kGifLossyLevel = 80;
// The highest lossy level that brings an encode over target under it (on a busy test picture,
// 200 bent its colours more than the wider picture it bought was worth).
inline constexpr int kGifSqueezeLevel = 160;
// An encode at most this far over target is worth that rewrite; one further over encodes again.
inline constexpr double kGifSqueezeOver = 2.0;

// A lossy level that brings an encode under target, and its bytes at that level.
struct GifSqueeze {
    int lossy = 0;
    double bytes = 0;
};

// The lossy level for an encode that came out at `bytes` (over `target`) at level `from`: found by
// rewriting it at a few levels up to kGifSqueezeLevel (`bytes_at` gives the bytes of a rewrite at a
// level), the lowest tried that lands close under the target. `ahead`, when given, is told of the
// levels the search asks for first, which it may start side by side, and of those it may ask for
// after them, likeliest first, which it may start as well where it has room. None when even the
// highest level does not fit, or the encode is too far over for colours alone to pay for.
Result<std::optional<GifSqueeze>> squeeze_gif_level(
    int from, double bytes, double target, const std::function<Result<double>(int)>& bytes_at,
    const std::function<void(const std::vector<int>& first, const std::vector<int>& then)>& ahead = {});

// The encodes a fitting export asks for, given by the caller: the export runs them, the estimate
// predicts them from measured costs.
struct GifFitSteps {
    // The lossy level tried on the samples; 0 keeps every encode exact.
    int lossy_level = kGifLossyLevel;
    // Bytes of the whole clip predicted from samples at some settings; none when no sample came out.
    std::function<Result<std::optional<double>>(GifSettings)> sample;
    // Told of a sample asked for later, which the export may start meanwhile. Optional.
    std::function<Result<>(GifSettings)> prepare;
    // Bytes of a full encode at some settings, attempt k of n.
    std::function<Result<double>(GifSettings, int, int)> encode;
    // Brings the last full encode, which came out at some bytes over target, under it by a higher
    // lossy level (squeeze_gif_level) without encoding again. Absent, or none: the search encodes
    // again.
    std::function<Result<std::optional<GifSqueeze>>(GifSettings, double)> squeeze;
};

// The decisions of a fitting export: the samples it takes, the rate it picks and the encodes of
// its search. The outcome names the largest fitting encode, or the last one when none fitted.
Result<GifOutcome> plan_gif_fit(const EncodeJob& job, const GifFitSteps& steps);

// Encodes the job into its output file, landing as close under the target as the attempts allow.
// The file left is the largest encode that fits, or the smallest when none did. Not meeting the
// target is not an error.
Result<GifOutcome> fit_gif(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                           ScaleColorOptions color_options, int lossy_level = kGifLossyLevel);

}  // namespace marbloft
