/*
 * Refuses unusable jobs, creates the scratch and output folders, asks the given FFmpeg which
 * encoders it has and passes the job to the GIF or video encoder. The first failing step ends the
 * run with its error, and the duration and frame rate checks come before anything is created on
 * disk.
 */
#include "encode/encode_job.hpp"

#include "encode/gif_export.hpp"
#include "encode/video_export.hpp"
#include "ffmpeg/encoders.hpp"

namespace marbloft {

namespace {

// An empty path succeeds without creating anything, as for the parent of a bare file name.
Result<> create_folder(const std::filesystem::path& dir, const char* what) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    if (ec) return fail(Error(ec.message()).context(what));
    return {};
}

}  // namespace

Result<> run_encode_job(const std::filesystem::path& ffmpeg, const EncodeJob& job) {
    if (job.duration_secs <= 0.01) return fail("clip duration is essentially zero - nothing to encode");
    if (job.fps == 0) return fail("export frame rate must be greater than zero");
    MB_TRY_VOID(create_folder(job.scratch_dir, "creating scratch dir"));
    MB_TRY_VOID(create_folder(job.output_file.parent_path(), "creating output dir"));
    const EncoderSet encoders = MB_TRY(list_encoders(ffmpeg));

    switch (job.format) {
        case ExportFormat::Gif:
            // The colour options of the scale filter are probed first, so the filter graph can
            // leave them out where they are unavailable.
            MB_TRY_VOID(encode_gif(ffmpeg, job,
                                   scale_has_color_options(ffmpeg) ? ScaleColorOptions::Available
                                                                   : ScaleColorOptions::Unavailable));
            return {};
        case ExportFormat::Mp4: {
            std::string video = MB_TRY(mp4_video_encoder(job.mp4_codec, encoders));
            std::string audio = MB_TRY(mp4_audio_encoder(encoders));
            return encode_video(ffmpeg, job, video, audio, "mp4");
        }
        case ExportFormat::Webm: {
            std::string video = MB_TRY(webm_video_encoder(job.webm_codec, encoders));
            std::string audio = MB_TRY(webm_audio_encoder(encoders));
            return encode_video(ffmpeg, job, video, audio, "webm");
        }
    }
    return fail("unknown export format");
}

}  // namespace marbloft
