// Size-targeted GIF: predict width and frame rate from a bytes-per-pixel model, correct the
// prediction on a short sample, then encode and shrink until the file fits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "encode/filter_graph.hpp"
#include "encode/request.hpp"
#include "ffmpeg/progress.hpp"

namespace marbloft {

struct GifSettings {
    std::uint32_t width = 0;  // even
    std::uint32_t fps = 1;    // at least 1
    // Level of the lossy LZW rewrite the encoder's file goes through (0: the file as encoded).
    int lossy = 0;
    friend bool operator==(const GifSettings&, const GifSettings&) = default;
};

// The model's bytes per pixel per frame for a palette of `colors`.
double gif_color_factor(std::uint16_t colors);

// Width and frame rate predicted to fit `target_bytes`.
GifSettings estimate_gif_settings(std::uint64_t target_bytes, double duration_secs, std::uint32_t fps,
                                  std::uint16_t colors, GifBudgetMode mode, std::uint32_t source_width,
                                  std::uint32_t source_height);

// Shrinks width and/or frame rate by `factor` (0..1), as the mode says.
GifSettings apply_gif_shrink(GifBudgetMode mode, double factor, GifSettings current);

// How strongly a measured size ratio (target / size) shrinks in each mode.
double gif_mode_factor(GifBudgetMode mode, double ratio);

// How many full encodes a clip of `duration_secs` may take.
int gif_attempt_limit(double duration_secs);

// The arguments of one GIF encode of `job` at `settings`.
std::vector<std::string> gif_pass_args(const EncodeJob& job, const std::string& graph);

// Where a pass gets its palette: in the same graph as the frames, which holds every frame in
// memory until the palette is ready, or from a pass of its own that writes it to the scratch
// folder first (same palette, same frames, two reads of the clip).
enum class PaletteStage { SameGraph, OwnPass };

// SameGraph while the frames held for the palette stay small, OwnPass for long or large GIFs.
PaletteStage palette_stage_for(const EncodeJob& job, GifSettings settings);

// The two passes of PaletteStage::OwnPass: `frames` is the frames chain (gif_frames_chain).
std::vector<std::string> gif_palette_pass_args(const EncodeJob& job, const std::string& frames,
                                               const std::filesystem::path& palette);
std::vector<std::string> gif_use_pass_args(const EncodeJob& job, const std::string& frames,
                                           const std::filesystem::path& palette);

// A job's GIF frames (cropped, timed, scaled and converted as a pass makes them) kept as raw
// pictures in the scratch folder: an encode at the same or a narrower width and the same or a
// lower rate reads them instead of decoding and scaling the recording again.
struct GifFrames {
    std::filesystem::path file;
    std::uint32_t width = 0;
    std::uint32_t fps = 0;

    bool serves(GifSettings s) const {
        return !file.empty() && s.width <= width && s.fps <= fps && s.width > 0 && s.fps > 0;
    }
};

// The frames chain of an encode at `s` that reads `frames` (which serve `s`). A `stretch` (a trim
// by frame number) is applied to the frames at the encode's rate, before they are scaled.
std::string gif_reread_chain(const EncodeJob& job, const GifFrames& frames, GifSettings s,
                             std::string_view stretch = {});

// One full encode of the job at some settings: attempt `attempt` of `total`; with a span, its
// progress fills that stretch of the job's bar. With a lossy level, the encoded file is rewritten
// in place at that level once FFmpeg is done.
struct GifPassRun {
    int attempt = 1;
    int total = 1;
    ScaleColorOptions color_options = ScaleColorOptions::Unavailable;
    std::optional<ProgressSpan> span;
    PaletteStage palette = PaletteStage::SameGraph;
    // With the palette in a pass of its own and kept frames, the pass that uses it runs in up to
    // this many parts side by side, each over a stretch of the frames, joined into the same file.
    unsigned use_runs = 1;
    // Where the palette pass keeps the frames it makes from the recording, it decodes the
    // recording in stretches side by side from these times on (gif_stretch_starts), when there
    // are two or more.
    std::vector<double> stretch_starts{};
};
// Kept frames in a pass: `in` are read instead of the recording; otherwise, with `out`, the pass
// also writes its frames there (GifFrames at its width and rate; removed when the pass fails).
struct GifFramesUse {
    const GifFrames* in = nullptr;
    std::optional<std::filesystem::path> out;
};
Result<> run_gif_pass(const std::filesystem::path& ffmpeg, const EncodeJob& job, GifSettings settings,
                      const GifPassRun& run, const GifFramesUse& frames = {});

// A run that starts at a key frame seeks this far past it: a seek to a key frame's own time,
// rounded to FFmpeg's microseconds, can land just before it and start from the key frame before.
constexpr double kGifKeySeekPast = 0.001;

// Whether a palette pass of the job may decode the recording in stretches: not where its frames
// are picked by time (a trim or removed ranges), nor for a clip too long for the stretches'
// decoders to share memory with or too short to split.
bool gif_may_decode_in_stretches(const EncodeJob& job);
// Where a palette pass that keeps its frames may decode the recording in stretches side by side:
// from key frames (`key_frames`, in the recording's time, the first at 0) about evenly apart, up
// to `count` of them, each at least a few seconds long. None where the job may not
// (gif_may_decode_in_stretches) or the key frames leave one stretch.
std::vector<double> gif_stretch_starts(const EncodeJob& job, const std::vector<double>& key_frames,
                                       unsigned count);
// The files a palette pass in stretches writes beside the list at `kept` (up to the most
// stretches there may be).
std::vector<std::filesystem::path> gif_stretch_files(const std::filesystem::path& kept);
// Removes kept frames (GifFramesUse::out), with the stretch files beside them.
void remove_gif_kept_frames(const std::filesystem::path& kept);

// How a GIF encode ended: the settings of the file left in place and the full encodes it took.
struct GifOutcome {
    GifSettings settings;
    int attempts = 0;
};

// Which encode a measured cost stands for: the export's calibration sample (the middle seconds)
// or a full encode (a short clip encoded whole, a longer one estimated from the middle seconds).
enum class GifCostOf { CalibrationSample, FullEncode };

// What a GIF of `job` costs in bytes per pixel per frame, measured as the export meets it: as
// FFmpeg encodes it and after the lossy rewrite at each of `lossy_levels`, all from one encode at
// the width and rate of `settings`. Writes and removes `sample_file`.
struct GifCost {
    double exact = 0;
    std::vector<double> lossy;  // one for each level asked for
};
Result<GifCost> measure_gif_cost(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                                 GifSettings settings, const std::vector<int>& lossy_levels, GifCostOf of,
                                 ScaleColorOptions color_options, const std::filesystem::path& sample_file);

// The cost of `job` at some settings; an error stops the prediction.
using GifCostAt = std::function<Result<double>(GifSettings, GifCostOf)>;

// The settings an export of `job` is expected to end with: its samples, choice of rate and search
// replayed with every encode's size taken from `cost_at` for that encode's settings.
Result<GifSettings> predicted_outcome(const EncodeJob& job, const GifCostAt& cost_at);

// Which way an export encodes. Baseline is the one-graph palette encode with the plain
// estimate-and-shrink loop, kept for comparison.
enum class GifPath { Default, Baseline };

// Encodes the job into its output file, retrying smaller until it fits or the attempts run out.
// Not meeting the target is not an error.
Result<GifOutcome> encode_gif(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                              ScaleColorOptions color_options, GifPath path = GifPath::Default);

}  // namespace marbloft
