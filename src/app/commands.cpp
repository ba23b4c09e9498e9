/*
 * Connects command names to the functions that do the work. invoke_command looks the name up in
 * kCommands, checks the shape of the arguments, runs the handler and turns an exception into an
 * ordinary failure. A handler reads its fields, calls into the capture, export, shell or update
 * code and wraps the outcome as JSON, with null where there is nothing to tell. The table also
 * names the thread a command belongs on, but invoke_command runs the handler on the calling
 * thread, so honouring that is up to its caller.
 */
#include "app/commands.hpp"

#include <array>

#include "app/config_commands.hpp"
#include "app/shell_commands.hpp"
#include "bootstrap/ffmpeg_install.hpp"
#include "capture/session.hpp"
#include "capture/shared_still.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/json_fields.hpp"
#include "encode/export_commands.hpp"
#include "encode/previews.hpp"
#include "ffmpeg/encoders.hpp"
#include "shell/overlay.hpp"
#include "shell/picker.hpp"
#include "updates/check.hpp"
#include "updates/download.hpp"
#include "updates/installer.hpp"

namespace marbloft {

namespace {

// Turns a void result into the JSON null a command returns.
Result<Json> done(Result<> r) {
    if (!r) return fail(r.error());
    return Json(nullptr);
}

Result<Json> cmd_get_status(App& app, const nlohmann::json&) {
    return get_status(app);
}
Result<Json> cmd_get_config(App& app, const nlohmann::json&) {
    return get_config(app);
}

Result<Json> cmd_save_config(App& app, const nlohmann::json& a) {
    auto it = a.find("config");
    if (it == a.end()) return fail("missing field `config`");
    // The whole config is parsed before anything is saved, so one that does not parse leaves the
    // stored settings as they were.
    Config next = MB_TRY(config_from_json(*it));
    return save_config(app, next);
}

// `format`, `target_bytes` and `gif_budget_mode`, each optional, as the last_export table reads them.
Result<Json> cmd_remember_export(App& app, const nlohmann::json& a) {
    // Wraps the arguments as the last_export table of an otherwise empty config, so the config
    // reader checks them: {"format": "gif"} becomes {"last_export": {"format": "gif"}}. Only that
    // table of the parsed result is used.
    Config parsed = MB_TRY(config_from_json(nlohmann::json{{"last_export", a}}));
    return done(remember_export(app, parsed.last_export));
}

Result<Json> cmd_open_url(App& app, const nlohmann::json& a) {
    std::string url;
    MB_TRY_VOID(json_fields::required(a, "url", url));
    return done(open_url(app, url));
}

// A command that hands the file named by `path` to the desktop.
template <Result<> (*Handler)(App&, const std::string&)>
Result<Json> cmd_with_path(App& app, const nlohmann::json& a) {
    // The handler is a template argument, so each instance is a plain function that fits the
    // table, with no captured state.
    std::string path;
    MB_TRY_VOID(json_fields::required(a, "path", path));
    return done(Handler(app, path));
}

Result<Json> cmd_open_log_dir(App& app, const nlohmann::json&) {
    return done(open_log_dir(app));
}
Result<Json> cmd_diagnostics_info(App& app, const nlohmann::json&) {
    return diagnostics_info(app);
}
Result<Json> cmd_codec_availability(App& app, const nlohmann::json&) {
    return codec_availability(app.state.app_dir);
}

// A progress callback that emits `event` with {"downloaded", "total"} (total null when unknown).
TransferProgress progress_event(App& app, const char* event) {
    // Holds a reference to the app and the bare event pointer, so the callback must not outlive
    // the app and the name must be a string that lasts, such as a literal.
    return [&app, event](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
        app.events.emit(event,
                        Json{{"downloaded", downloaded}, {"total", total ? Json(*total) : Json(nullptr)}});
    };
}

// `source` "system" only links an FFmpeg of the computer, "download" only downloads; without it
// every source is tried in order.
Result<Json> cmd_download_ffmpeg(App& app, const nlohmann::json& a) {
    std::optional<std::string> only;
    MB_TRY_VOID(json_fields::optional(a, "source", only));
    // Starts from all sources and narrows the list by kind; the order within the remaining list is
    // what download_ffmpeg gets to work with.
    auto sources = ffmpeg_sources(default_ffmpeg_feeds());
    // An absent `source` equals neither text, so it passes by both comparisons and the error
    // branch, and the full list stays in use.
    if (only == "system")
        sources = sources_of_kind(std::move(sources), FfmpegSource::Kind::SystemPath);
    else if (only == "download")
        sources = sources_of_kind(std::move(sources), FfmpegSource::Kind::ReleaseFeed);
    else if (only)
        return fail("unknown FFmpeg source \"{}\" (expected \"system\" or \"download\")", *only);
    if (sources.empty()) return fail("no {} source of FFmpeg on this platform", *only);
    return done(download_ffmpeg(app.state.app_dir, sources, progress_event(app, "ffmpeg-progress")));
}

// What the FFmpeg screen can offer: where the program's FFmpeg goes, whether it is there, whether
// this platform looks for an FFmpeg of the computer and the one found (linked by the "system"
// source), and whether a download exists.
Result<Json> cmd_find_ffmpeg(App& app, const nlohmann::json&) {
    const auto sources = ffmpeg_sources(default_ffmpeg_feeds());
    const auto target = paths::ffmpeg(app.state.app_dir);
    // Stays null when no FFmpeg of the computer is found. "searched" below tells that case from a
    // platform that has no such source to look in.
    Json system = nullptr;
    const auto system_sources = sources_of_kind(sources, FfmpegSource::Kind::SystemPath);
    for (const auto& source : system_sources) {
        // The first source that yields an FFmpeg wins, and later ones are not examined.
        if (auto found = find_system_ffmpeg(source, target)) {
            system = Json{{"path", path_text(found->path)}, {"version", found->version}};
            break;
        }
    }
    return Json{{"install_path", path_text(target)},
                {"installed", paths::ffmpeg_present(app.state.app_dir)},
                {"searched", !system_sources.empty()},
                {"system", system},
                {"download", !sources_of_kind(sources, FfmpegSource::Kind::ReleaseFeed).empty()}};
}

Result<Json> cmd_check_for_updates(App&, const nlohmann::json&) {
    // Three outcomes reach the page: a failure when the check itself failed, null when there is no
    // update to offer, and otherwise the update's details.
    auto info = MB_TRY(check_for_update(default_update_feed()));
    return info ? to_json(*info) : Json(nullptr);
}

Result<Json> cmd_download_update(App& app, const nlohmann::json& a) {
    std::string url;
    std::optional<std::uint64_t> size;  // the asset size check_for_updates reported
    MB_TRY_VOID(json_fields::required(a, "url", url));
    // The size may be left out; download_update then receives an empty optional rather than 0.
    MB_TRY_VOID(json_fields::optional(a, "size", size));
    return done(download_update(app.state.app_dir, default_update_feed(), url, size,
                                progress_event(app, "update-download-progress")));
}

Result<Json> cmd_pending_update(App& app, const nlohmann::json&) {
    return Json(pending_update(app.state.app_dir));
}

Result<Json> cmd_apply_update(App& app, const nlohmann::json&) {
    // A failed update returns here, so the program is asked to exit only after the update was
    // applied.
    MB_TRY_VOID(apply_update(app.state));
    // Not every way of starting sets this hook. `serve` does, while `invoke` in its own process
    // leaves it alone and ends by itself after the command.
    if (app.request_exit) app.request_exit();
    return Json(nullptr);
}

Result<Json> cmd_start_capture(App& app, const nlohmann::json& a) {
    auto it = a.find("request");
    // Parsed before the frame is touched, so a malformed request changes nothing on the screen. A
    // missing `request` is passed on as null, leaving start_request_from_json to decide about it,
    // unlike in request_arg.
    StartCaptureRequest request = MB_TRY(start_request_from_json(it == a.end() ? nlohmann::json() : *it));
    // The frame's corner handles leave the screen before the first frame is read; they come back
    // by themselves when no recording follows.
    arm_overlay_for_recording(app, true);
    // The result is kept instead of returned at once through MB_TRY, because the frame has to be
    // disarmed after a failed start as well.
    auto started = start_capture(app, request);
    arm_overlay_for_recording(app, false);
    // Without a recording there would be no later stop to bring the main window back, so a failed
    // start does it here.
    if (!started) restore_main_window(app);
    return done(std::move(started));
}

Result<Json> cmd_pause_capture(App& app, const nlohmann::json&) {
    return done(pause_capture(app));
}
Result<Json> cmd_resume_capture(App& app, const nlohmann::json&) {
    return done(resume_capture(app));
}
Result<Json> cmd_discard_clip(App& app, const nlohmann::json&) {
    return done(discard_clip(app));
}
Result<Json> cmd_restart_audio_capture(App& app, const nlohmann::json&) {
    return done(restart_audio_capture(app));
}

Result<Json> cmd_stop_capture(App& app, const nlohmann::json&) {
    // Held back until the window is dealt with; returning the error straight away would leave the
    // main window hidden after a failed stop.
    auto clip = stop_capture(app);
    // A session that is still there means the recording was not ended, and then the window stays
    // as it is.
    if (!app.state.session.get()) restore_main_window(app);  // whether or not the clip came out
    if (!clip) return fail(clip.error());
    return recorded_clip_to_json(*clip);
}

// Shared by the export, the output preview and the GIF export estimate, so all three accept the
// same request. Errors inside it are prefixed with "invalid `request`", while a missing one has
// its own message.
Result<ExportRequest> request_arg(const nlohmann::json& a) {
    auto it = a.find("request");
    if (it == a.end()) return fail("missing field `request`");
    return context(export_request_from_json(*it), "invalid `request`");
}

Result<ExportFormat> format_arg(const nlohmann::json& a) {
    auto it = a.find("format");
    if (it == a.end()) return fail("missing field `format`");
    // Only a placeholder for read_enum to fill. An unknown text fails the call, with the quoted
    // choices at hand for the message, so the placeholder is not returned in that case.
    ExportFormat format{};
    MB_TRY_VOID(json_fields::read_enum(
        *it, format, "format", [](std::string_view t) { return enum_from_text<ExportFormat>(t); },
        enum_choices_quoted<ExportFormat>()));
    return format;
}

Result<Json> cmd_export(App& app, const nlohmann::json& a) {
    // A bad request leaves the function inside MB_TRY, before export_clip is called.
    return export_clip(app, MB_TRY(request_arg(a)));
}

Result<Json> cmd_cancel_export(App& app, const nlohmann::json&) {
    // Runs on the event loop while the export occupies a pool thread, so a cancel does not have to
    // wait for a free worker.
    cancel_export(app);
    return Json(nullptr);
}

Result<Json> cmd_default_output_path(App& app, const nlohmann::json& a) {
    return default_output_path(app, MB_TRY(format_arg(a)));
}

Result<Json> cmd_export_destination(App& app, const nlohmann::json& a) {
    ExportFormat format = MB_TRY(format_arg(a));
    std::string path;
    // The format is read first, so when both fields are wrong the error is about `format`.
    MB_TRY_VOID(json_fields::required(a, "path", path));
    return export_destination(app, format, path);
}

Result<Json> cmd_render_output_preview(App& app, const nlohmann::json& a) {
    return render_output_preview(app, MB_TRY(request_arg(a)));
}

Result<Json> cmd_open_output_preview(App& app, const nlohmann::json& a) {
    std::string id;
    MB_TRY_VOID(json_fields::required(a, "previewId", id));
    return done(open_output_preview(app, id));
}

Result<Json> cmd_save_output_preview(App& app, const nlohmann::json& a) {
    std::string id;
    std::string output_path;  // blank: the default destination
    // Replacing an existing file has to be asked for; a call that leaves the field out keeps
    // false.
    bool overwrite = false;
    MB_TRY_VOID(json_fields::required(a, "previewId", id));
    MB_TRY_VOID(json_fields::optional(a, "outputPath", output_path));
    MB_TRY_VOID(json_fields::optional(a, "overwrite", overwrite));
    return save_output_preview(app, id, output_path, overwrite);
}

Result<Json> cmd_extract_thumbnails(App& app, const nlohmann::json& a) {
    std::uint32_t fps = 0, start = 0;
    MB_TRY_VOID(json_fields::required(a, "fps", fps));
    MB_TRY_VOID(json_fields::required(a, "start", start));
    return extract_thumbnails(app, fps, start);
}

Result<Json> cmd_timeline_thumbnails(App& app, const nlohmann::json&) {
    return timeline_thumbnails(app);
}

// The JPEG travels as a JSON binary value; the HTTP bridge sends it as the raw image.
Result<Json> cmd_preview_display(App& app, const nlohmann::json& a) {
    std::int32_t x = 0, y = 0;
    MB_TRY_VOID(json_fields::required(a, "x", x));
    MB_TRY_VOID(json_fields::required(a, "y", y));
    std::string jpeg = MB_TRY(preview_display(app, x, y));
    // JPEG bytes are not valid UTF-8, and the JSON library throws when it has to write such a
    // string as text. A binary value carries them unchanged.
    return Json::binary(Json::binary_t::container_type(jpeg.begin(), jpeg.end()));
}

Result<Json> cmd_shared_screen_still(App& app, const nlohmann::json&) {
    return shared_screen_still(app);
}

Result<Json> cmd_sample_gif_key_color(App& app, const nlohmann::json& a) {
    std::int32_t x = 0, y = 0;
    double seconds = 0;
    MB_TRY_VOID(json_fields::required(a, "x", x));
    MB_TRY_VOID(json_fields::required(a, "y", y));
    MB_TRY_VOID(json_fields::required(a, "seconds", seconds));
    return sample_gif_key_color(app, x, y, seconds);
}

Result<Json> cmd_estimate_gif_params(App&, const nlohmann::json& a) {
    auto it = a.find("request");
    if (it == a.end()) return fail("missing field `request`");
    // Works from the request alone and does not use the app, so it needs no recorded clip and can
    // run on the event loop.
    return estimate_gif_params(MB_TRY(preview_request_from_json(*it)));
}

Result<Json> cmd_estimate_gif_params_table(App&, const nlohmann::json& a) {
    auto it = a.find("request");
    if (it == a.end()) return fail("missing field `request`");
    return estimate_gif_params_table(MB_TRY(gif_table_request_from_json(*it)));
}

Result<Json> cmd_estimate_gif_export(App& app, const nlohmann::json& a) {
    // Unlike the two estimates above, this one takes the full export request and the app, and it
    // runs on the worker pool.
    return estimate_gif_export(app, MB_TRY(request_arg(a)));
}

Result<Json> cmd_show_overlay(App& app, const nlohmann::json&) {
    return done(show_overlay(app));
}
Result<Json> cmd_hide_overlay(App& app, const nlohmann::json&) {
    return done(hide_overlay(app));
}

Result<Json> cmd_get_overlay_rect(App& app, const nlohmann::json&) {
    return json_fields::capture_rect_to_json(MB_TRY(get_overlay_rect(app)));
}

Result<Json> cmd_set_overlay_size(App& app, const nlohmann::json& a) {
    std::uint32_t width = 0, height = 0;
    MB_TRY_VOID(json_fields::required(a, "width", width));
    MB_TRY_VOID(json_fields::required(a, "height", height));
    return done(set_overlay_size(app, width, height));
}

Result<Json> cmd_set_overlay_to_window(App& app, const nlohmann::json& a) {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    MB_TRY_VOID(json_fields::required(a, "x", x));
    MB_TRY_VOID(json_fields::required(a, "y", y));
    MB_TRY_VOID(json_fields::required(a, "width", width));
    MB_TRY_VOID(json_fields::required(a, "height", height));
    return done(set_overlay_to_window(app, x, y, width, height));
}

Result<Json> cmd_set_overlay_aspect(App& app, const nlohmann::json& a) {
    std::optional<double> ratio;
    // A missing `ratio` leaves the optional empty, and that is handed on as "no fixed ratio"
    // instead of being refused.
    MB_TRY_VOID(json_fields::optional(a, "ratio", ratio));
    return done(set_overlay_aspect(app, ratio));
}

Result<Json> cmd_get_overlay_aspect(App& app, const nlohmann::json&) {
    auto ratio = get_overlay_aspect(app);
    // Mirrors cmd_set_overlay_aspect: null is the answer when no ratio is set.
    return ratio ? Json(*ratio) : Json(nullptr);
}

Result<Json> cmd_enforce_overlay_aspect(App& app, const nlohmann::json&) {
    return done(enforce_overlay_aspect(app));
}
Result<Json> cmd_open_window_picker(App& app, const nlohmann::json&) {
    return done(open_window_picker(app));
}
Result<Json> cmd_close_window_picker(App& app, const nlohmann::json&) {
    return done(close_window_picker(app));
}

Result<Json> cmd_open_area_selection(App& app, const nlohmann::json&) {
    return done(open_area_selection(app));
}
Result<Json> cmd_conceal_main_window(App& app, const nlohmann::json&) {
    return done(conceal_main_window(app));
}
Result<Json> cmd_restore_main_window(App& app, const nlohmann::json&) {
    restore_main_window(app);
    return Json(nullptr);
}

Result<Json> cmd_list_windows(App& app, const nlohmann::json&) {
    // Created as an array so that a desktop without windows gives [] and not null.
    Json out = Json::array();
    for (const auto& w : MB_TRY(list_windows(app)))
        out.push_back({{"title", w.title}, {"x", w.x}, {"y", w.y}, {"width", w.width}, {"height", w.height}});
    return out;
}

// Which optional desktop abilities exist, so the pages can hide what cannot work.
Result<Json> cmd_get_capabilities(App& app, const nlohmann::json&) {
    const Platform& p = app.platform;
    // A service pointer that is null means the platform lacks that ability. Where the answer also
    // depends on the service itself, the pointer is tested before the call.
    return Json{{"pointer", p.input != nullptr},
                {"window_list", p.top_level != nullptr},
                {"window_placement", p.windows && p.windows->places_windows()},
                {"source_chooser", p.desktop_capture ? "desktop" : "program"},
                {"clipboard", p.clipboard != nullptr},
                {"background_shortcuts", p.hotkeys && p.hotkeys->reaches_background()}};
}

// The thread each command belongs on. Work that may take long, such as downloads, exports and
// starting a capture, is given to the pool, since it would freeze the windows on the event loop.
constexpr RunsOn kLoop = RunsOn::EventLoop;
constexpr RunsOn kPool = RunsOn::WorkerPool;

// A handler can be reached by name only through a row here, and names must be unique because the
// first match wins. The thread cannot be guessed from the name: open_area_selection and
// conceal_main_window run on the pool, while restore_main_window and the overlay commands run on
// the event loop.
constexpr std::array kCommands{
    Command{"get_status", kLoop, cmd_get_status},
    Command{"get_capabilities", kLoop, cmd_get_capabilities},
    Command{"get_config", kLoop, cmd_get_config},
    Command{"save_config", kPool, cmd_save_config},
    Command{"remember_export", kPool, cmd_remember_export},
    Command{"open_url", kPool, cmd_open_url},
    Command{"reveal_in_explorer", kPool, cmd_with_path<reveal_in_explorer>},
    Command{"open_file", kPool, cmd_with_path<open_file>},
    Command{"copy_file_to_clipboard", kPool, cmd_with_path<copy_file_to_clipboard>},
    Command{"open_log_dir", kPool, cmd_open_log_dir},
    Command{"diagnostics_info", kPool, cmd_diagnostics_info},
    Command{"show_overlay", kLoop, cmd_show_overlay},
    Command{"hide_overlay", kLoop, cmd_hide_overlay},
    Command{"get_overlay_rect", kLoop, cmd_get_overlay_rect},
    Command{"set_overlay_size", kLoop, cmd_set_overlay_size},
    Command{"set_overlay_to_window", kLoop, cmd_set_overlay_to_window},
    Command{"set_overlay_aspect", kLoop, cmd_set_overlay_aspect},
    Command{"get_overlay_aspect", kLoop, cmd_get_overlay_aspect},
    Command{"enforce_overlay_aspect", kLoop, cmd_enforce_overlay_aspect},
    Command{"open_window_picker", kLoop, cmd_open_window_picker},
    Command{"close_window_picker", kLoop, cmd_close_window_picker},
    Command{"list_windows", kLoop, cmd_list_windows},
    Command{"open_area_selection", kPool, cmd_open_area_selection},
    Command{"conceal_main_window", kPool, cmd_conceal_main_window},
    Command{"restore_main_window", kLoop, cmd_restore_main_window},
    Command{"codec_availability", kPool, cmd_codec_availability},
    Command{"download_ffmpeg", kPool, cmd_download_ffmpeg},
    Command{"find_ffmpeg", kPool, cmd_find_ffmpeg},
    Command{"check_for_updates", kPool, cmd_check_for_updates},
    Command{"download_update", kPool, cmd_download_update},
    Command{"pending_update", kPool, cmd_pending_update},
    Command{"apply_update", kPool, cmd_apply_update},
    Command{"start_capture", kPool, cmd_start_capture},
    Command{"pause_capture", kPool, cmd_pause_capture},
    Command{"resume_capture", kPool, cmd_resume_capture},
    Command{"stop_capture", kPool, cmd_stop_capture},
    Command{"discard_clip", kPool, cmd_discard_clip},
    Command{"restart_audio_capture", kPool, cmd_restart_audio_capture},
    Command{"export", kPool, cmd_export},
    Command{"cancel_export", kLoop, cmd_cancel_export},
    Command{"default_output_path", kLoop, cmd_default_output_path},
    Command{"export_destination", kPool, cmd_export_destination},
    Command{"render_output_preview", kPool, cmd_render_output_preview},
    Command{"open_output_preview", kPool, cmd_open_output_preview},
    Command{"save_output_preview", kPool, cmd_save_output_preview},
    Command{"extract_thumbnails", kPool, cmd_extract_thumbnails},
    Command{"timeline_thumbnails", kPool, cmd_timeline_thumbnails},
    Command{"preview_display", kPool, cmd_preview_display},
    Command{"shared_screen_still", kPool, cmd_shared_screen_still},
    Command{"sample_gif_key_color", kPool, cmd_sample_gif_key_color},
    Command{"estimate_gif_params", kLoop, cmd_estimate_gif_params},
    Command{"estimate_gif_params_table", kLoop, cmd_estimate_gif_params_table},
    Command{"estimate_gif_export", kPool, cmd_estimate_gif_export},
};

}  // namespace

// The pointer refers to the constant table, so it stays valid for the whole run and must not be
// freed. An unknown name gives nullptr, and the comparison is exact, including case.
const Command* find_command(std::string_view name) {
    for (const auto& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

Result<Json> invoke_command(App& app, std::string_view name, const nlohmann::json& args) {
    const Command* command = find_command(name);
    if (!command) return fail("unknown command: {}", name);
    // Handlers see an object in either case: null becomes {}, so a required field is reported as
    // missing in the usual way. Arrays, texts and numbers are refused below.
    const nlohmann::json empty = nlohmann::json::object();
    if (!args.is_null() && !args.is_object()) return fail("the arguments of {} must be a JSON object", name);
    // The boundary for exceptions from handlers, for instance from the JSON or filesystem library.
    // run_invoke calls this without a try of its own, so an exception let through would end the
    // process before on_exit.
    try {
        return command->run(app, args.is_null() ? empty : args);
    } catch (const std::exception& e) {
        // The command's name is put in front because the text of a library exception seldom says
        // which command was running.
        return fail("{} failed: {}", name, e.what());
    } catch (...) {
        return fail("{} failed", name);
    }
}

}  // namespace marbloft
