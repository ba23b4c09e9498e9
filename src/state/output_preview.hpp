// The one stored review render: what the output review shows and what "save" copies instead of
// encoding again. It belongs to the clip it was rendered from and goes away with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "core/error.hpp"
#include "state/app_state.hpp"

namespace marbloft {

// Dimensions and frame timing of a rendered file.
struct OutputDetails {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    double duration_secs = 0;
};

struct OutputPreviewEntry {
    std::string id;  // the review file's name
    std::filesystem::path path;
    ExportFormat format = ExportFormat::Gif;
    std::uint64_t size_bytes = 0;
    std::uint64_t target_bytes = 0;
    OutputDetails details;
    std::filesystem::path recording;  // the clip file it was rendered from
};

inline constexpr const char* kPreviewUnavailable =
    "this output preview is unavailable. Render the current edits again.";

// The stored review when it still belongs to the current clip and its file is there.
Result<std::shared_ptr<OutputPreviewEntry>> find_output_preview(AppState& state,
                                                                const std::string& preview_id);
// Empties the stored review and deletes its file (when the clip goes away).
void drop_output_preview(AppState& state);

}  // namespace marbloft
