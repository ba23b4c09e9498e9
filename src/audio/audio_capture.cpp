/*
 * Records the packets of a loopback stream into a raw float file on a thread of its own.
 * start_audio launches the thread and blocks until it reports through AudioThreadState, whose
 * mutex guards the exchange; the outcome is a live AudioCapture or an audio-failed event. The
 * thread copies packets until the running flag is cleared, then stops the stream and drains what
 * is still queued. stop_audio clears that flag and joins the thread before it describes the piece,
 * so nothing is written to the file after it returns.
 */
#include "audio/audio_capture.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/files.hpp"
#include "core/log.hpp"
#include "platform/files.hpp"
#include "state/app_state.hpp"

namespace marbloft {

using SteadyClock = std::chrono::steady_clock;

// What the audio thread shares with its starter: the one-shot init report.
struct AudioThreadState {
    std::mutex mutex;
    std::condition_variable cv;
    // Set once, on success or failure, and what start_audio waits for. A failure after that is
    // kept in thread_error alone.
    bool reported = false;
    bool abandoned = false;  // the starter stopped waiting; the thread must not emit events
    // Filled only when recording failed before the report; if it is empty once reported is set,
    // the three values below are valid.
    std::optional<Error> error;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SteadyClock::time_point started{};
    std::optional<Error> thread_error;  // how the thread ended
};

void append_as_f32(SampleFormat format, std::span<const std::uint8_t> samples,
                   std::vector<std::uint8_t>& out) {
    if (format == SampleFormat::F32) {
        out.insert(out.end(), samples.begin(), samples.end());
        return;
    }
    // Bytes after the last whole sample are dropped: 5 bytes of S16 give 5 / 2 = 2 samples, so out
    // grows by 8 bytes.
    const std::size_t width = format == SampleFormat::S16 ? 2 : 4;
    const std::size_t count = samples.size() / width;
    const std::size_t at = out.size();
    out.resize(at + count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        float f;
        if (format == SampleFormat::S16) {
            std::int16_t s;
            std::memcpy(&s, &samples[i * 2], 2);
            // -32768 becomes -1.0 and 16384 becomes 0.5, while the top value 32767 stays just
            // below 1.0.
            f = static_cast<float>(s * (1.0 / 32768.0));
        } else {
            std::int32_t s;
            std::memcpy(&s, &samples[i * 4], 4);
            // A double holds every 32-bit integer exactly, so rounding happens only in the cast to
            // float.
            f = static_cast<float>(s * (1.0 / 2147483648.0));
        }
        std::memcpy(&out[at + i * 4], &f, 4);
    }
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Result<> write_bytes(std::FILE* f, const void* data, std::size_t size, const char* step) {
    if (size && std::fwrite(data, 1, size, f) != size) return fail(os_error(errno).context(step));
    return {};
}

Result<> process_packet(LoopbackStream& stream, const MixFormat& fmt, std::FILE* file,
                        std::vector<std::uint8_t>& buf) {
    auto packet = MB_TRY(context(stream.get_buffer(), "GetBuffer"));
    if (packet.frames > 0) {
        // A frame has one sample per channel, so 480 stereo frames come to 480 * 2 * 4 = 3840
        // bytes.
        const std::size_t bytes = std::size_t{packet.frames} * fmt.channels * 4;
        // The data of a silent packet is not read; zeros of the same length keep later audio at
        // its place in time.
        if (packet.silent) {
            buf.assign(bytes, 0);
            MB_TRY_VOID(write_bytes(file, buf.data(), bytes, "writing silent audio"));
        } else if (fmt.format == SampleFormat::F32) {
            MB_TRY_VOID(write_bytes(file, packet.data.data(), packet.data.size(), "writing audio data"));
        } else {
            buf.clear();
            append_as_f32(fmt.format, packet.data, buf);
            MB_TRY_VOID(write_bytes(file, buf.data(), buf.size(), "writing f32 sample"));
        }
    }
    return context(stream.release_buffer(packet.frames), "ReleaseBuffer");
}

// Returns once the init report is sent (inside `record`).
Result<> record(AudioLoopback& loopback, const std::filesystem::path& path, std::atomic<bool>& running,
                AudioThreadState& shared, const EventSink& events) {
    auto stream = MB_TRY(loopback.open());
    const MixFormat fmt = stream->format();
    if (fmt.sample_rate == 0 || fmt.channels == 0) return fail("unsupported audio mix format");
    MB_TRY_VOID(stream->start());
    // Opened before the report, so a path that cannot be created counts as an initialization
    // failure.
    File file(open_stdio_file(path, "wb"));
    if (!file) return fail(os_error(errno).context("creating audio output file"));
    // setvbuf has to come before the first write to the file.
    std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 16);
    bool delivered;
    {
        // The report and the abandoned flag share one lock, so either the starter sees the report
        // or this thread sees that the starter gave up.
        std::lock_guard lock(shared.mutex);
        shared.reported = true;
        shared.sample_rate = fmt.sample_rate;
        shared.channels = fmt.channels;
        shared.started = SteadyClock::now();
        delivered = !shared.abandoned;
        shared.cv.notify_all();
    }
    if (delivered) events.emit("audio-recovered", nullptr);

    std::vector<std::uint8_t> buf;
    while (running.load()) {
        const std::uint32_t waiting = MB_TRY(context(stream->next_packet_size(), "GetNextPacketSize"));
        if (waiting == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        MB_TRY_VOID(process_packet(*stream, fmt, file.get(), buf));
    }
    (void)stream->stop();
    // Packets queued before the stop still belong to the piece; the first size of 0 ends the
    // drain.
    for (;;) {
        const std::uint32_t waiting = MB_TRY(context(stream->next_packet_size(), "GetNextPacketSize"));
        if (waiting == 0) break;
        MB_TRY_VOID(process_packet(*stream, fmt, file.get(), buf));
    }
    // FileCloser ignores the result of fclose, so a failure to write the last buffered bytes is
    // noticed here.
    if (std::fflush(file.get()) != 0) return fail(os_error(errno).context("flushing audio writer"));
    return {};
}

void audio_thread(AudioLoopback* loopback, std::filesystem::path path,
                  std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<AudioThreadState> shared,
                  const EventSink* events) {
    auto result = record(*loopback, path, *running, *shared, *events);
    if (result) return;
    log::capture()->error("audio capture thread ended with error: {}", result.error());
    std::unique_lock lock(shared->mutex);
    shared->thread_error = result.error();
    // An early failure is the answer start_audio waits for, and start_audio emits the event;
    // emitting here too would announce it twice.
    if (!shared->reported) {
        shared->reported = true;
        shared->error = result.error();
        shared->cv.notify_all();
        return;
    }
    // Once running is cleared the piece is being stopped, and the error is left for stop_audio to
    // log.
    const bool may_emit = !shared->abandoned && running->load();
    lock.unlock();
    if (may_emit) events->emit("audio-failed", "audio capture stopped: " + result.error().to_string());
}

}  // namespace

// running is null in a default-built capture. The join is required because destroying a joinable
// std::thread terminates the program.
AudioCapture::~AudioCapture() {
    if (running) running->store(false);
    if (thread.joinable()) thread.join();
}

std::shared_ptr<AudioCapture> start_audio(AppState& state, AudioLoopback& loopback, const EventSink& events,
                                          const std::filesystem::path& path,
                                          SteadyClock::time_point segment_start,
                                          double session_secs_at_segment_start) {
    auto capture = std::make_shared<AudioCapture>();
    capture->path = path;
    capture->running = std::make_shared<std::atomic<bool>>(true);
    capture->shared = std::make_shared<AudioThreadState>();
    // The thread holds plain pointers to loopback and events, so both must outlive it, even when
    // it is abandoned.
    capture->thread = std::thread(audio_thread, &loopback, path, capture->running, capture->shared, &events);

    std::optional<Error> error;
    {
        std::unique_lock lock(capture->shared->mutex);
        // The predicate covers a report made before the wait begins as well as spurious wakeups.
        const bool reported = capture->shared->cv.wait_for(lock, std::chrono::seconds(3),
                                                           [&] { return capture->shared->reported; });
        if (!reported) {
            capture->shared->abandoned = true;
            error = Error("audio capture thread failed to initialize within 3 seconds");
        } else if (capture->shared->error) {
            error = capture->shared->error->context("audio capture initialization failed");
        } else {
            capture->sample_rate = capture->shared->sample_rate;
            capture->channels = capture->shared->channels;
            // If the segment began at 120.0 session seconds and recording started 0.25 seconds
            // later, the piece starts at 120.25.
            capture->start_secs =
                session_secs_at_segment_start +
                std::chrono::duration<double>(capture->shared->started - segment_start).count();
        }
    }
    if (!error) return capture;
    capture->running->store(false);
    // A thread that has not reported may be stuck in the sound server: it ends on its own once
    // the server answers, and is joined at the latest when the state goes.
    if (capture->shared->abandoned)
        state.abandoned_work.with([&](std::vector<std::shared_ptr<void>>& work) { work.push_back(capture); });
    log::capture()->error("audio capture failed: {}", *error);
    events.emit("audio-failed", error->to_string());
    return nullptr;
}

std::optional<AudioSegment> stop_audio(AppState& state, double end_secs) {
    // The exchange gives the piece to one caller; a second call finds null and returns nothing.
    auto capture = state.audio_capture.exchange(nullptr);
    if (!capture) return std::nullopt;
    capture->running->store(false);
    if (capture->thread.joinable()) capture->thread.join();
    {
        std::lock_guard lock(capture->shared->mutex);
        if (capture->shared->thread_error)
            log::capture()->warn("audio capture thread reported error on stop: {}",
                                 *capture->shared->thread_error);
    }
    return AudioSegment{capture->path, capture->start_secs, end_secs, capture->sample_rate,
                        capture->channels};
}

}  // namespace marbloft
