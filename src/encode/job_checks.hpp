// Turns an export request into the job the encoders run, checking it against the recorded clip.
#pragma once

#include <filesystem>
#include <vector>

#include "config/config.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "encode/request.hpp"
#include "state/clip.hpp"

namespace marbloft {

// The clip's clicks whose highlight overlaps [window_start, window_end), moved from screen
// pixels into pixels of the recorded video.
std::vector<ClickEvent> clicks_in_video(const RecordedClip& clip, double window_start, double window_end);

// Checks the request against `clip` (null: no clip recorded) in a fixed order (trim, crop, the
// bounds of check_request_bounds, deleted frames, the GIF's key and ranges) and returns the
// first failure, or the job writing to `output_file`. `config` is a snapshot taken by the caller.
Result<EncodeJob> build_encode_job(const ExportRequest& request, const RecordedClip* clip,
                                   const Config& config, const std::filesystem::path& output_file,
                                   const std::filesystem::path& scratch_dir, const CancelToken& cancel);

}  // namespace marbloft
