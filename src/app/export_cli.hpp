// `marbloft export`: any video file through the same checks and encode job as the editor's export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "encode/request.hpp"
#include "state/app_state.hpp"
#include "state/clip.hpp"

namespace marbloft {

extern const char* const kExportUsage;

struct ExportCliOptions {
    std::filesystem::path input;
    std::filesystem::path output;
    std::optional<ExportFormat> format;  // none: from the output's extension
    std::uint64_t target_bytes = 10 * 1024 * 1024;
    std::optional<std::uint32_t> fps;  // none: the input's rate
    // The rate the input was recorded at, when the caller knows it better than the file tells.
    std::optional<double> source_fps;
    std::optional<double> trim_start;
    std::optional<double> trim_end;
    std::optional<CaptureRect> crop;
    bool no_audio = false;
    GifBudgetMode gif_mode = GifBudgetMode::Balanced;
    std::optional<std::uint16_t> colors;
    std::optional<GifDither> dither;
    std::optional<GifColorKey> key;
    bool overwrite = false;
    bool help = false;
};

// Reads the arguments after `export`; the error text says what is wrong with which option.
Result<ExportCliOptions> parse_export_args(const std::vector<std::string>& args);

// What FFmpeg tells about a media file.
struct ProbedMedia {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double duration_secs = 0;
    double fps = 0;  // the stream's declared rate (not the average of its frames); 0 when unknown
    bool has_audio = false;
};

// The export's rate when none is asked for: the input's declared rate, within 1 to 60, and at
// most 50 for a GIF, whose frame delays are hundredths of a second (players slow shorter ones).
std::uint32_t default_export_fps(double declared_fps, ExportFormat format);

// Reads the stream summary FFmpeg prints for `-i <file>` (its error output).
Result<ProbedMedia> parse_probe_output(std::string_view text);
Result<ProbedMedia> probe_media(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

// Probes the input, puts it in the clip slot and exports it; prints the result JSON on standard
// output and a progress bar on standard error. Returns the exit code.
int run_export_cli(App& app, const ExportCliOptions& options);

class StopSignals;
// As run_export_cli, and a stop signal (Ctrl+C) cancels the export, which removes its staging file.
int run_export_cli_until_stopped(App& app, const ExportCliOptions& options, StopSignals& stop_signals);

}  // namespace marbloft
