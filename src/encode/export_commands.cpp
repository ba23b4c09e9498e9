/*
 * Turns an export request into a finished file, either directly at its destination or as a preview
 * that can be opened and later saved unchanged. Exporting, previewing and saving each begin by
 * taking the output job from app.state, whose token carries a cancel request. Encoding and copying
 * run on the worker pool while the calling thread waits. Data goes to a staging or temp file
 * first, and scope objects delete it on an early return until keep() is called. Rendering stores
 * its result in app.state.output_preview, where opening and saving look it up by id.
 */
#include "encode/export_commands.hpp"

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "encode/encode_job.hpp"
#include "encode/export_files.hpp"
#include "encode/job_checks.hpp"
#include "ffmpeg/progress.hpp"
#include "platform/files.hpp"
#include "state/clip.hpp"
#include "state/guards.hpp"

namespace marbloft {

namespace fs = std::filesystem;

namespace {

// A file deleted when the operation ends, unless it was kept.
class ScratchFile {
  public:
    // The file need not exist yet: removal ignores errors, so an owner may be set up before the
    // encoder has written anything.
    explicit ScratchFile(fs::path path) : path_(std::move(path)) {}
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() { remove_quietly(path_); }
    const fs::path& path() const { return path_; }
    // Emptying the path disarms the destructor, since remove_quietly treats an empty path as
    // nothing. path() is empty from then on, so read it before calling this.
    void keep() { path_.clear(); }

  private:
    fs::path path_;
};

// The folders made for an export's destination, removed again unless the export succeeded.
class CreatedFolders {
  public:
    explicit CreatedFolders(const PreparedDestination& prepared) : prepared_(prepared) {}
    CreatedFolders(const CreatedFolders&) = delete;
    CreatedFolders& operator=(const CreatedFolders&) = delete;
    ~CreatedFolders() {
        if (!kept_) remove_created_folders(prepared_);
    }
    void keep() { kept_ = true; }

  private:
    // A reference, so the PreparedDestination must outlive this object; callers declare it first.
    const PreparedDestination& prepared_;
    bool kept_ = false;
};

// Runs `fn` on the pool and waits; an exception escaping it becomes "<what>: <reason>".
template <typename Fn>
auto run_on_pool(App& app, const char* what, Fn fn) -> std::invoke_result_t<Fn> {
    // Blocks the calling thread until the task ends. An exception thrown by `fn` is stored in the
    // future and rethrown by get(), which is why only that call sits in the try block.
    auto future = app.pool.submit(std::move(fn));
    try {
        return future.get();
    } catch (const std::exception& e) {
        return fail(Error(e.what()).context(what));
    } catch (...) {
        return fail(Error("unknown failure").context(what));
    }
}

// A missing file and an empty one are both failures, so a returned size is at least 1.
Result<std::uint64_t> output_size(const fs::path& file) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec) return fail(Error(ec.message()).context("checking encoded output"));
    if (size == 0) return fail("the encoder produced an empty file");
    return static_cast<std::uint64_t>(size);
}

// The target is inclusive: with a target of 1000 bytes, a file of 1000 meets it and one of 1001
// does not.
Json result_json(const fs::path& output, std::uint64_t size, std::uint64_t target) {
    return Json{{"output_path", path_text(output)},
                {"size_bytes", size},
                {"target_bytes", target},
                {"met_target", size <= target}};
}

// Paths handed to prepare_destination so that an export does not land on the clip's own file or
// the current preview. Either is left out when there is none.
std::vector<fs::path> files_never_overwritten(AppState& state) {
    std::vector<fs::path> out;
    if (auto clip = state.clip.get()) out.push_back(clip->temp_path);
    if (auto preview = state.output_preview.get()) out.push_back(preview->path);
    return out;
}

}  // namespace

Result<> run_job_on_pool(App& app, EncodeJob job) {
    MB_TRY_VOID(busy::require_ffmpeg(app.state));
    const fs::path ffmpeg = paths::ffmpeg(app.state.app_dir);
    auto channel = progress_channel();
    ProgressForwarder forwarder(app.events, std::move(channel.second));
    // Moved rather than copied: a sender left behind in `channel` would outlive the job, and
    // join() below would wait for a forwarder that cannot end.
    job.progress = std::move(channel.first);
    auto result = run_on_pool(app, "encode task failed", [ffmpeg, job = std::move(job)]() mutable {
        auto r = run_encode_job(ffmpeg, job);
        job.progress.reset();  // the forwarder ends once the last sender is gone
        return r;
    });
    forwarder.join();
    return result;
}

Result<Json> export_clip(App& app, const ExportRequest& request) {
    auto output_job = MB_TRY(busy::begin_output_job(app.state));
    // The configuration is copied and the clip pointer held for the whole run, so build_encode_job
    // works from one consistent set of settings.
    const Config config = app.state.config.get();
    const auto clip = app.state.clip.get();
    auto prepared = MB_TRY(prepare_destination(app.state.app_dir, config.output_dir, request.format,
                                               request.output_path.value_or(""), request.overwrite,
                                               files_never_overwritten(app.state)));
    CreatedFolders folders(prepared);
    // Declared after `folders` and therefore destroyed before it: on failure the staging file goes
    // first, then the folders made for it.
    ScratchFile staging(prepared.staging);
    EncodeJob job = MB_TRY(build_encode_job(request, clip.get(), config, staging.path(),
                                            paths::temp_dir(app.state.app_dir), output_job.token()));
    MB_TRY_VOID(run_job_on_pool(app, std::move(job)));
    // A cancel can arrive after the encoder has finished. Nothing has been moved to the
    // destination yet, so returning here leaves only scratch files to remove.
    if (output_job.token().cancelled()) return fail("export cancelled");
    const std::uint64_t size = MB_TRY(output_size(staging.path()));
    MB_TRY_VOID(
        context(move_into_place(staging.path(), prepared.destination, request.overwrite), "saving export"));
    // From here on the export has succeeded: the staging file has been moved and the created
    // folders hold the result, so neither may be cleaned up.
    staging.keep();
    folders.keep();
    app.state.clip_unsaved = false;
    log::encode()->info("exported {} ({} bytes, target {})", path_text(prepared.destination), size,
                        request.target_bytes);
    return result_json(prepared.destination, size, request.target_bytes);
}

// Only sets the flag shared with the running job and returns without waiting for it to stop.
// Without a job it does nothing.
void cancel_export(App& app) {
    app.state.output_job.with([](std::optional<CancelToken>& token) {
        if (token) token->cancel();
    });
}

Result<Json> default_output_path(App& app, ExportFormat format) {
    const auto output_dir = app.state.config.get().output_dir;
    fs::path path = MB_TRY(resolve_destination(app.state.app_dir, output_dir, format, ""));
    return Json(path_text(path));
}

Result<Json> export_destination(App& app, ExportFormat format, const std::string& user_path) {
    const auto output_dir = app.state.config.get().output_dir;
    fs::path path = MB_TRY(resolve_destination(app.state.app_dir, output_dir, format, user_path));
    // The answer holds only for this moment; the export passes its own overwrite choice to
    // prepare_destination and move_into_place.
    const bool exists = MB_TRY(something_exists(path));
    return Json{{"path", path_text(path)}, {"exists", exists}};
}

Result<Json> render_output_preview(App& app, const ExportRequest& request) {
    auto output_job = MB_TRY(busy::begin_output_job(app.state));
    const Config config = app.state.config.get();
    const auto clip = app.state.clip.get();
    const fs::path temp = paths::temp_dir(app.state.app_dir);
    std::error_code ignored;
    // An error here can be ignored because creating the file just below then fails and reports it.
    fs::create_directories(temp, ignored);
    const fs::path review_path = temp / output_file_name("output-review", format_extension(request.format));
    if (auto created = create_new_file(review_path); !created)
        return fail(std::move(created.error()).context("creating output preview file"));
    // Made only once the file was created, so a failed creation deletes nothing.
    ScratchFile review(review_path);

    EncodeJob job =
        MB_TRY(build_encode_job(request, clip.get(), config, review.path(), temp, output_job.token()));
    MB_TRY_VOID(run_job_on_pool(app, std::move(job)));
    if (output_job.token().cancelled()) return fail("preview cancelled");
    const std::uint64_t size = MB_TRY(output_size(review.path()));
    const fs::path ffmpeg = paths::ffmpeg(app.state.app_dir);
    OutputDetails details =
        MB_TRY(run_on_pool(app, "output inspection task failed",
                           [ffmpeg, path = review.path()] { return inspect_output(ffmpeg, path); }));
    if (output_job.token().cancelled()) return fail("preview cancelled");
    // The file name doubles as the preview's id and goes into the JSON answer, so it has to be
    // valid UTF-8.
    std::string id = review.path().filename().string();
    if (!is_valid_utf8(id)) return fail("could not identify the output preview");

    auto entry = std::make_shared<OutputPreviewEntry>(OutputPreviewEntry{
        id, review.path(), request.format, size, request.target_bytes, details, clip->temp_path});
    // Must follow the construction of `entry`, which reads review.path().
    review.keep();
    // The new entry is in place before the old file is deleted, so the state does not point at a
    // deleted preview. One preview is kept at a time.
    if (auto previous = app.state.output_preview.exchange(entry)) remove_quietly(previous->path);
    return Json{{"id", entry->id},
                {"path", path_text(entry->path)},
                {"format", to_text(entry->format)},
                {"size_bytes", entry->size_bytes},
                {"target_bytes", entry->target_bytes},
                {"width", details.width},
                {"height", details.height},
                {"fps", details.fps},
                {"duration_secs", details.duration_secs}};
}

Result<> open_output_preview(App& app, const std::string& preview_id) {
    auto entry = MB_TRY(find_output_preview(app.state, preview_id));
    if (auto opened = app.platform.desktop->open_file(entry->path); !opened)
        return fail("opening the target failed ({})", opened.error().to_string());
    return {};
}

namespace {

// Copies the reviewed file into the staging file and moves that into place.
Result<> save_reviewed_file(const OutputPreviewEntry& entry, const fs::path& staging,
                            const fs::path& destination, bool overwrite) {
    MB_TRY_VOID(copy_file_over(entry.path, staging));
    std::error_code ec;
    auto copied = fs::file_size(staging, ec);
    if (ec) return fail(ec.message());
    // Compares the copy's length with the size recorded at render time, before anything reaches
    // the destination.
    if (copied != entry.size_bytes) return fail("the reviewed file changed on disk");
    return move_into_place(staging, destination, overwrite);
}

}  // namespace

Result<Json> save_output_preview(App& app, const std::string& preview_id, const std::string& output_path,
                                 bool overwrite) {
    // Taken before the lookup because render_output_preview takes the same job before it replaces
    // the preview and deletes its file.
    auto output_job = MB_TRY(busy::begin_output_job(app.state));
    auto entry = MB_TRY(find_output_preview(app.state, preview_id));
    const auto output_dir = app.state.config.get().output_dir;
    auto prepared = MB_TRY(prepare_destination(app.state.app_dir, output_dir, entry->format, output_path,
                                               overwrite, files_never_overwritten(app.state)));
    CreatedFolders folders(prepared);
    ScratchFile staging(prepared.staging);
    // Capturing locals by reference works because run_on_pool does not return before the task has
    // ended.
    MB_TRY_VOID(run_on_pool(app, "save task failed", [&] {
        return context(save_reviewed_file(*entry, staging.path(), prepared.destination, overwrite),
                       "saving the reviewed file");
    }));
    staging.keep();
    folders.keep();
    app.state.clip_unsaved = false;
    // Size and target come from the render, not from a new request. The preview stays registered,
    // so it can be saved again elsewhere.
    return result_json(prepared.destination, entry->size_bytes, entry->target_bytes);
}

}  // namespace marbloft
