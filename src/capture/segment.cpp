/*
 * Records one segment of the screen by feeding frames through a pipe to an encoder process that
 * writes the file. start_segment launches a thread that opens the frame source, spawns the
 * encoder, writes the stream header and reports back before the first picture. Its loop then paces
 * the grabs and hands the frames to a FrameWriter, which stamps them and sends them as clusters.
 * To end a segment, the stop clock is set first and the quit flag second. The thread then repeats
 * the last frame near the stop time, closes the pipe and waits for the encoder, and stop_segment
 * joins it before looking at the error slot and the file.
 */
#include "capture/segment.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>

#include "capture/i420.hpp"
#include "capture/matroska.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "platform/process.hpp"

namespace marbloft {

void StopClock::set(Clock::time_point when) {
    std::int64_t expected = kUnset;
    // The exchange succeeds only while the value is still kUnset, so with two competing calls one
    // instant is kept whole and the other is dropped without a lock.
    ns_.compare_exchange_strong(expected, when.time_since_epoch().count());
}

std::optional<Clock::time_point> StopClock::get() const {
    const std::int64_t v = ns_.load();
    if (v == kUnset) return std::nullopt;
    return Clock::time_point(Clock::duration(v));
}

void ErrorSlot::set(std::string text) {
    std::lock_guard lock(mutex_);
    if (!text_) text_ = std::move(text);
}

std::optional<std::string> ErrorSlot::get() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller holds no reference into text that another
    // thread may be setting.
    return text_;
}

// A pipe_fps of 0 counts as 1, which avoids a division by zero. The interval is rounded down to
// whole milliseconds: 60 fps gives 16.
FrameWriter::FrameWriter(Write write, Size stream_size, std::uint32_t pipe_fps,
                         Clock::time_point segment_start, std::shared_ptr<const StopClock> stop,
                         matroska::StreamPixels pixels)
    : write_(std::move(write)),
      size_(stream_size),
      pixels_(pixels),
      interval_ms_(1000 / (pipe_fps == 0 ? 1 : pipe_fps)),
      start_(segment_start),
      stop_(std::move(stop)),
      seen_size_(stream_size) {
    // The buffers get their full size once and are only overwritten in place afterwards. A lent
    // frame is read from this memory, so it must not be reallocated while the writer is in use.
    for (auto& b : buffers_) b.bytes.resize(matroska::frame_bytes(pixels_, size_.width, size_.height));
}

void FrameWriter::lend_frames(Write lend, std::size_t capacity) {
    lend_ = std::move(lend);
    lend_above_ = capacity;
}

namespace {

// Smallest rectangle holding both. The edges are computed in 64 bits because x + width can exceed
// a 32-bit integer. The callers also use it as a containment test: b lies within a exactly when
// bounding(a, b) == a.
CaptureRect bounding(const CaptureRect& a, const CaptureRect& b) {
    const std::int64_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const std::int64_t right = std::max(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t bottom = std::max(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
            static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

// Beyond this many separate stale parts a buffer keeps one rectangle around them all.
constexpr std::size_t kMaxStaleParts = 16;

}  // namespace

// Both buffers miss what changed; the one written next catches up before it goes.
void FrameWriter::note_changes(const FrameView& frame) {
    // Each buffer keeps its own list, since they are refreshed at different times. With the whole
    // buffer stale no list is needed, and a frame without a change list makes the whole buffer
    // stale.
    for (auto& b : buffers_) {
        if (b.all_stale) continue;
        if (!frame.changed) {
            b.all_stale = true;
            b.stale.clear();
            continue;
        }
        for (const CaptureRect& r : *frame.changed) {
            const CaptureRect c = clipped_to(r, size_);
            // The same part changing frame after frame is converted once.
            if (!c.width || std::any_of(b.stale.begin(), b.stale.end(),
                                        [&](const CaptureRect& s) { return bounding(s, c) == s; }))
                continue;
            // Parts lying inside the new one are dropped, as converting the new one covers them.
            // With {0,0,10,10} and {50,0,5,5} listed, adding {0,0,20,20} leaves {50,0,5,5} and
            // {0,0,20,20}. Parts that merely overlap both stay.
            std::erase_if(b.stale, [&](const CaptureRect& s) { return bounding(s, c) == c; });
            b.stale.push_back(c);
        }
        // The 17th part collapses the list into a single rectangle. That may convert pixels that
        // did not change, but it bounds the cost of the searches above.
        if (b.stale.size() > kMaxStaleParts) {
            CaptureRect all = b.stale.front();
            for (const CaptureRect& r : b.stale) all = bounding(all, r);
            b.stale.assign(1, all);
        }
    }
}

// Brings a buffer level with the frame by converting or copying its stale parts. The frame must
// have the stream's size, which on_frame checks first, and the parts were clipped to that size
// when noted, so the row arithmetic stays inside both pictures.
void FrameWriter::refresh(Buffer& buffer, const FrameView& frame) const {
    const CaptureRect whole{0, 0, size_.width, size_.height};
    const std::span<const CaptureRect> parts = buffer.all_stale ? std::span<const CaptureRect>(&whole, 1)
                                                                : std::span<const CaptureRect>(buffer.stale);
    for (const CaptureRect& r : parts) {
        if (pixels_ == matroska::StreamPixels::I420) {
            bgra_to_i420(frame.pixels, frame.stride, size_.width, size_.height, r, buffer.bytes.data());
            continue;
        }
        // Rows in the buffer are packed at width * 4 bytes, while the source's rows are `stride`
        // apart, so the two offsets are computed separately. For a width of 100, pixel (3, 2)
        // lands at 2 * 400 + 12 = 812.
        const std::size_t row = std::size_t{size_.width} * 4, at = std::size_t(r.x) * 4,
                          run = std::size_t{r.width} * 4;
        for (std::uint32_t y = std::uint32_t(r.y); y < r.y + r.height; ++y)
            std::memcpy(buffer.bytes.data() + y * row + at, frame.pixels + y * frame.stride + at, run);
    }
    // Cleared only after the loop, because `parts` may be a view of this very list.
    buffer.stale.clear();
    buffer.all_stale = false;
}

// Stamps a frame, notes what it changed and writes it if its time has advanced. The stamp comes
// from the source's own ticks when it has them, otherwise from `now` relative to the segment
// start.
Result<> FrameWriter::on_frame(const FrameView& frame, Clock::time_point now) {
    // After the stop only a segment's first picture is still taken (it is stamped 0).
    if (stop_->get() && last_ms_) return {};
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
    const std::uint64_t e = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);

    std::uint64_t timestamp = e;
    if (frame.time_ticks) {
        if (!first_ticks_) {
            // Ties the source's tick count to segment time. Later frames are placed by their
            // distance from this pair, so delays in delivering them do not shift their stamps.
            first_ticks_ = {*frame.time_ticks, e};
        } else {
            const std::int64_t diff = *frame.time_ticks - first_ticks_->first;
            timestamp = first_ticks_->second;
            // Ticks count 10000 to the millisecond. With a first pair of (5000000, 12), a frame at
            // 5170000 is 170000 ticks on and gets 12 + 17 = 29. A frame less than a millisecond
            // earlier than the first divides to 0, and one earlier still keeps the first frame's
            // time.
            if (diff >= -9999) {
                const std::int64_t shifted = std::int64_t(first_ticks_->second) + diff / 10000;
                timestamp = shifted < 0 ? 0 : static_cast<std::uint64_t>(shifted);
            }
        }
    }
    if (!last_ms_) timestamp = 0;  // the video starts at the segment start
    const bool fits = frame.width == size_.width && frame.height == size_.height;
    // A frame skipped here still tells what changed, for the next one written.
    if (fits) note_changes(frame);
    // Stamps must strictly increase, so a second frame within the same millisecond is skipped. It
    // has already been noted as a change, which keeps both buffers' lists complete.
    if (last_ms_ && timestamp <= *last_ms_) return {};

    if (frame.width != seen_size_.width || frame.height != seen_size_.height) {
        log::capture()->info("frame size changed: {}x{} -> {}x{}", seen_size_.width, seen_size_.height,
                             frame.width, frame.height);
        seen_size_ = {frame.width, frame.height};
    }
    if (!fits) return fail("display dimensions changed during capture");

    // The buffer not written last, so that the one the encoder may still be reading stays as it is.
    const int next = 1 - last_;
    refresh(buffers_[next], frame);
    // Set before the write because write_frame sends buffers_[last_], which is also the one later
    // repeats send.
    last_ = next;
    return write_frame(timestamp);
}

// Sends the buffer written last as a one-frame cluster. The stamp and the count move on only after
// both writes succeed, so a failed frame is not counted.
Result<> FrameWriter::write_frame(std::uint64_t timestamp_ms) {
    const auto& frame = buffers_[last_].bytes;
    auto head = MB_TRY(matroska::cluster_head(timestamp_ms, frame.size()));
    // The head goes through the copying write, not the lending one, since it is a local that is
    // gone when this method returns.
    MB_TRY_VOID(write_(head));
    MB_TRY_VOID(lend_ && frame.size() > lend_above_ ? lend_(frame) : write_(frame));
    last_ms_ = timestamp_ms;
    ++frames_written_;
    return {};
}

// Sends the same buffer again without refreshing it, so its bytes stay unchanged even if the
// encoder is still reading them from the previous write.
Result<> FrameWriter::repeat_last_frame(Clock::time_point now) {
    if (stop_->get() || !last_ms_) return {};
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
    if (elapsed < 0 || std::uint64_t(elapsed) <= *last_ms_) return {};
    return write_frame(std::uint64_t(elapsed));
}

Result<> FrameWriter::write_final_frame() {
    auto stop = stop_->get();
    if (!last_ms_ || !stop) return {};
    const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(*stop - start_).count();
    // With a stop at 5000 ms and an interval of 16 the repeat is stamped 4984, and is written only
    // if the last frame was earlier. A stop within the first interval clamps to 0, which is never
    // later than the last stamp, so nothing is added.
    const std::int64_t s = std::max<std::int64_t>(until - std::int64_t(interval_ms_), 0);
    if (std::uint64_t(s) <= *last_ms_) return {};
    return write_frame(std::uint64_t(s));
}

// The stop clock is set before quit so that the thread finds a stop time when it writes the final
// frame. An instant already set by the caller is kept. After stop_segment the thread is no longer
// joinable and nothing happens here.
ActiveCapture::~ActiveCapture() {
    if (thread.joinable()) {
        stop_clock->set(Clock::now());
        quit->store(true);
        thread.join();
    }
}

namespace {

// The capture thread's answer to StartSegment.
struct StartReport {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> error;

    void finish(std::optional<std::string> e) {
        std::lock_guard lock(mutex);
        done = true;
        error = std::move(e);
        cv.notify_all();
    }
};

// Passed to the thread by value. The shared pointers keep the common state alive for whichever
// side lasts longer. The source is a plain pointer, used just to open the grabber, which has
// happened before start_segment returns.
struct ThreadShared {
    FrameSource* source;
    SegmentParams params;
    PipeRate rate;
    Clock::time_point started;
    std::shared_ptr<StopClock> stop_clock;
    std::shared_ptr<ErrorSlot> errors;
    std::shared_ptr<std::atomic<bool>> quit;
    std::shared_ptr<std::atomic<std::uint64_t>> frames;
    std::shared_ptr<StartReport> report;
};

// Every line the encoder writes to its error stream goes to the log.
void log_encoder_errors(PipeReader* pipe) {
    // Holds the unfinished line between reads: after "ab\ncd" arrives, "ab" is logged and "cd"
    // waits for the rest. What is left when the pipe ends is logged as a last line.
    std::string pending;
    char buf[4096];
    while (const std::size_t n = pipe->read(buf, sizeof buf)) {
        pending.append(buf, n);
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            std::string line = pending.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) log::capture()->warn("ffmpeg: {}", line);
            pending.erase(0, nl + 1);
        }
    }
    if (!pending.empty()) log::capture()->warn("ffmpeg: {}", pending);
}

void capture_thread(ThreadShared t) {
    const SegmentParams& p = t.params;
    // Only the region is read and sent to the encoder: moving a whole monitor through the pipe
    // to crop it there costs more than the encoding itself.
    const CaptureRect area =
        p.region.value_or(CaptureRect{0, 0, p.monitor.bounds.width, p.monitor.bounds.height});
    const Size stream{area.width, area.height};
    // No crop is passed to the filter chain, because the frames in the pipe already cover just the
    // region. Their size is `stream`, which may differ from p.output.
    const std::string chain = capture_filter_chain(std::nullopt, p.output);
    log::capture()->info("capture: size={}x{} pipe_fps={}", p.output.width, p.output.height, t.rate.fps);

    auto handler_error = [&](const Error& e) { t.report->finish("New handler error: " + e.to_string()); };
    // The limit is checked against the whole monitor, even when only a region of it is recorded.
    if (!within_recording_limit(p.monitor.bounds.width, p.monitor.bounds.height)) {
        handler_error(Error("capture dimensions exceed the recording limit"));
        return;
    }
    // Opened before the encoder is spawned, so a source that fails leaves no process to clean up.
    auto grabber = t.source->open({p.monitor, area, p.capture_cursor});
    if (!grabber) {
        t.report->finish(grabber.error().to_string());
        return;
    }

    ProcessOptions o;
    o.program = p.encoder_path;
    o.args = capture_encoder_args(chain, p.segment_path);
    o.in = Stdio::Pipe;
    o.err = Stdio::Pipe;
    o.in_buffer_bytes = 1 << 20;  // whole frames with fewer wake-ups
    auto spawned = Process::spawn(o);
    if (!spawned) {
        handler_error(spawned.error().context("spawning ffmpeg"));
        return;
    }
    Process encoder = std::move(*spawned);
    PipeWriter* const input = encoder.input();
    if (!input) {
        handler_error(Error("ffmpeg stdin not captured"));
        return;
    }
    FrameWriter writer(
        [input](std::span<const std::uint8_t> bytes) { return input->write_all(bytes.data(), bytes.size()); },
        stream, t.rate.fps, t.started, t.stop_clock, p.pixels);
    // Frames larger than the pipe go without a copy into it: the encoder reads them from the
    // writer's buffers.
    writer.lend_frames(
        [input](std::span<const std::uint8_t> bytes) { return input->lend_all(bytes.data(), bytes.size()); },
        input->capacity());
    // The header must be the first thing in the pipe, ahead of any cluster, and has to describe
    // the same size and pixel layout the writer was built with.
    auto header = matroska::stream_header(stream.width, stream.height, t.rate.fps, p.pixels);
    if (header)
        header = header.and_then([&](matroska::Bytes h) -> Result<matroska::Bytes> {
            MB_TRY_VOID(input->write_all(h.data(), h.size()));
            return h;
        });
    if (!header) {
        handler_error(header.error().context("writing the stream header"));
        return;
    }
    // Reads the encoder's error stream on its own thread, since an encoder blocked on a full error
    // pipe would stop taking frames.
    std::thread err_reader(log_encoder_errors, encoder.errors());
    const bool repeats = (*grabber)->frames_only_on_change();
    // start_segment may return from here on. Later failures go to the log or to the error slot,
    // which stop_segment reads.
    t.report->finish(std::nullopt);

    // Frames when the screen changed, at most pipe_fps a second.
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        t.rate.min_interval_secs.value_or(1.0 / std::max<std::uint32_t>(t.rate.fps, 1))));
    auto next_due = Clock::now();
    // A segment ended at once (a pause right after a resume) still waits for its first picture:
    // an encoder given none fails, and the segment with it. The wait is bounded below.
    while (!t.quit->load() || writer.frames_written() == 0) {
        const auto now = Clock::now();
        if (now < next_due) {
            // Until the frame is due, waking early only to see a stop at a low rate.
            std::this_thread::sleep_for(
                std::min<Clock::duration>(next_due - now, std::chrono::milliseconds(50)));
            continue;
        }
        auto frame = (*grabber)->next_frame(std::chrono::milliseconds(20));
        if (!frame) {
            log::capture()->error("capture ended: {}", frame.error());
            break;
        }
        if (!*frame) {
            const auto at = Clock::now();
            if (writer.frames_written() == 0) {
                // A source that sends pictures only on change may send none until then: wait a
                // bounded time for the first.
                if (at - t.started > p.first_frame_wait) {
                    t.errors->set("the screen sent no picture to record");
                    break;
                }
            } else if (repeats && at >= next_due) {
                // Keep the stream's rate while the screen rests.
                if (auto w = writer.repeat_last_frame(at); !w) {
                    log::capture()->error("capture ended: {}", w.error());
                    break;
                }
                t.frames->store(writer.frames_written());
                // Advancing from the due time rather than from `at` keeps the average rate despite
                // small delays. More than one interval behind, the schedule restarts at `at`
                // instead of sending a burst. With an interval of 16 ms and a frame due at 100,
                // one sent at 110 makes the next due at 116, while one sent at 140 makes it due at
                // 140.
                next_due += interval;
                if (next_due + interval < at) next_due = at;
            }
            continue;
        }
        const auto at = Clock::now();
        if (auto w = writer.on_frame(**frame, at); !w) {
            log::capture()->error("capture ended: {}", w.error());
            break;
        }
        t.frames->store(writer.frames_written());
        next_due += interval;
        if (next_due + interval < at) next_due = at;
    }
    // The grabber can go before the final frame is written, because that frame comes from the
    // writer's own buffer.
    grabber->reset();

    // The finaliser.
    if (auto f = writer.write_final_frame(); !f) t.errors->set(f.error().to_string());
    t.frames->store(writer.frames_written());
    // Closing the input tells the encoder that the stream has ended. Waiting for it without this
    // would block, as it would still be expecting frames.
    encoder.close_input();
    auto status = encoder.wait();
    if (!status)
        t.errors->set(status.error().to_string());
    else if (*status != 0)
        t.errors->set(fmt::format("capture encoder exited with {}", *status));
    // The error slot keeps its first text, so a more specific reason recorded above is not
    // replaced by this one.
    if (writer.frames_written() == 0) t.errors->set("no frames were captured");
    // The reader ends when the error pipe does, and must be joined before `encoder`, which owns
    // that pipe, is destroyed.
    err_reader.join();
}

}  // namespace

Result<std::shared_ptr<ActiveCapture>> start_segment(FrameSource& source, const SegmentParams& params) {
    const std::uint32_t refresh = refresh_or_fallback(params.monitor.refresh_hz);
    const PipeRate rate = pipe_rate(refresh, params.fps_limited, params.fps_cap);
    log::capture()->info("capture: output {} hdr={} pipe_fps={} (refresh {})", params.monitor.name, false,
                         rate.fps, refresh);

    auto capture = std::make_shared<ActiveCapture>();
    capture->segment_path = params.segment_path;
    capture->region = params.region;
    capture->output = params.output;
    capture->pipe_fps = rate.fps;
    auto report = std::make_shared<StartReport>();
    // Taken before the thread starts, as this instant is the zero point for the timestamps and for
    // the first-frame wait.
    capture->started = Clock::now();
    capture->thread =
        std::thread(capture_thread, ThreadShared{&source, params, rate, capture->started, capture->stop_clock,
                                                 capture->errors, capture->quit, capture->frames, report});
    std::unique_lock lock(report->mutex);
    report->cv.wait(lock, [&] { return report->done; });
    if (report->error) {
        auto text = *report->error;
        lock.unlock();
        // The thread returns right after reporting a failure, so it is joined here and the caller
        // gets the error with nothing left running.
        capture->thread.join();
        return fail("capture start: {}", text);
    }
    return capture;
}

// Joining comes first because the thread may record errors until its very end, and the encoder has
// exited by then, so the file's size is final. Without a stop time set beforehand, no closing
// frame is added.
Result<std::filesystem::path> stop_segment(ActiveCapture& capture) {
    capture.quit->store(true);
    if (capture.thread.joinable()) capture.thread.join();
    if (auto error = capture.errors->get()) return fail(*error);
    std::error_code ec;
    const auto size = std::filesystem::file_size(capture.segment_path, ec);
    if (ec)
        return fail(Error(ec.message())
                        .context(fmt::format("checking output file {}", path_text(capture.segment_path))));
    // Catches an encoder that exited with 0 yet left an empty file.
    if (size == 0) return fail("capture output file is empty - ffmpeg may have crashed during recording");
    return capture.segment_path;
}

}  // namespace marbloft
