// Export and output review: a checked request runs as one encode job on the worker pool, either
// into a staging file moved to the chosen destination, or into a review file that can later be
// saved without encoding again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "encode/output_details.hpp"
#include "encode/request.hpp"
#include "state/app_state.hpp"
#include "state/output_preview.hpp"

namespace marbloft {

// {"output_path", "size_bytes", "target_bytes", "met_target"}
Result<Json> export_clip(App& app, const ExportRequest& request);
// Sets the running output job's cancel flag, if there is one.
void cancel_export(App& app);
// The default destination for `format`, as a JSON string.
Result<Json> default_output_path(App& app, ExportFormat format);
// {"path", "exists"}: where `path` would export to.
Result<Json> export_destination(App& app, ExportFormat format, const std::string& path);

// {"id", "path", "format", "size_bytes", "target_bytes", "width", "height", "fps", "duration_secs"}
Result<Json> render_output_preview(App& app, const ExportRequest& request);
Result<> open_output_preview(App& app, const std::string& preview_id);
// Like export_clip, copying the stored review instead of encoding.
Result<Json> save_output_preview(App& app, const std::string& preview_id, const std::string& output_path,
                                 bool overwrite);

// Runs the job with the FFmpeg of the application folder on the worker pool, forwarding its
// progress as "encode-progress" events; waits for it.
Result<> run_job_on_pool(App& app, EncodeJob job);

}  // namespace marbloft
