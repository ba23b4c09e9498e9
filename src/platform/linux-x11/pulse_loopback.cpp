// System audio through the sound server's monitor source of the default sink (PulseAudio, or
// PipeWire's Pulse server), read without blocking from a threaded main loop.
#include <pulse/pulseaudio.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux-x11/capture_backends.hpp"

namespace marbloft {

namespace {

// Holds the main loop's lock for a scope.
class LoopLock {
  public:
    // Blocks until the loop's own thread is between callbacks. Callbacks already run with this
    // lock held, so only other threads may create one.
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

// Answers that the server callbacks leave for open(). It lives on open()'s stack and is written
// from the loop's thread, so open() must not move on while a query can still call back.
struct SinkQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool found = false;
    std::string name;
    pa_sample_spec sample_format{};
    pa_channel_map map{};
    std::string monitor;
};

class PulseStream final : public LoopbackStream {
  public:
    // Also cleans up after an open() that failed halfway, so the handles are tested first. The
    // inner scope ends the lock before the loop is stopped: stopping joins the loop's thread,
    // which needs that lock to finish.
    ~PulseStream() override {
        if (!loop_) return;
        {
            LoopLock lock(loop_);
            if (stream_) {
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
            }
            if (context_) {
                pa_context_disconnect(context_);
                pa_context_unref(context_);
            }
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    // Connects and reads the default sink's format; errors carry the step's context.
    Result<> open() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return fail("could not create the sound client's main loop");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Marbloft");
        if (!context_) return fail("could not create the sound client");
        pa_context_set_state_callback(context_, &PulseStream::on_context_state, loop_);
        if (pa_threaded_mainloop_start(loop_) < 0)
            return fail("could not start the sound client's main loop");

        LoopLock lock(loop_);
        // The flag keeps the library from launching a sound server when none is running; the
        // connection then fails instead.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail("could not connect to the sound server ({})",
                        pa_strerror(pa_context_errno(context_)));
        // The wait gives up the lock while it sleeps and holds it again on return. A wake only
        // says that something changed, so the state is read again each time until it is ready or
        // has failed.
        for (;;) {
            const pa_context_state_t s = pa_context_get_state(context_);
            if (s == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(s))
                return fail("could not connect to the sound server ({})",
                            pa_strerror(pa_context_errno(context_)));
            pa_threaded_mainloop_wait(loop_);
        }

        SinkQuery q;
        q.loop = loop_;
        wait_for(pa_context_get_server_info(context_, &PulseStream::on_server_info, &q), q);
        if (q.name.empty()) return fail("the sound server has no default output device");
        // Still true from the first query; left so, wait_for would return before the sink's answer
        // had come.
        q.done = false;
        wait_for(pa_context_get_sink_info_by_name(context_, q.name.c_str(), &PulseStream::on_sink_info, &q),
                 q);
        if (!q.found || q.monitor.empty())
            return fail("the default output device {} cannot be recorded", q.name);

        spec_ = q.sample_format;
        map_ = q.map;
        monitor_ = q.monitor;
        format_.sample_rate = spec_.rate;
        format_.channels = spec_.channels;
        // spec_ decides the bytes the server sends and format_ tells the caller how to read them,
        // so both must name the same sample type. A 24-bit stereo sink, for example, takes the
        // default branch and is recorded as 4-byte floats, 8 bytes a frame.
        switch (spec_.format) {
            case PA_SAMPLE_S16LE:
                format_.format = SampleFormat::S16;
                break;
            case PA_SAMPLE_S32LE:
                format_.format = SampleFormat::S32;
                break;
            case PA_SAMPLE_FLOAT32LE:
                format_.format = SampleFormat::F32;
                break;
            default:
                // Other layouts (24-bit, big-endian, 8-bit) are converted by the server.
                spec_.format = PA_SAMPLE_FLOAT32LE;
                format_.format = SampleFormat::F32;
        }
        return {};
    }

    MixFormat format() const override { return format_; }

    Result<> start() override {
        LoopLock lock(loop_);
        // An invalid channel map is passed as null, which lets the library pick its default for
        // the channel count.
        stream_ =
            pa_stream_new(context_, "system audio", &spec_, pa_channel_map_valid(&map_) ? &map_ : nullptr);
        if (!stream_)
            return fail("could not open a recording stream ({})", pa_strerror(pa_context_errno(context_)));
        pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, loop_);
        pa_buffer_attr attr;
        // All bits set in a field is the value the server takes as "choose for me".
        std::memset(&attr, 0xFF, sizeof attr);  // server defaults, except:
        // For 48000 Hz stereo float this is 480 frames of 8 bytes, 3840 bytes; the one-second
        // limit below comes to 384000.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec_));  // 10 ms packets
        attr.maxlength =
            static_cast<std::uint32_t>(pa_usec_to_bytes(1000000, &spec_));  // one second of buffer
        if (pa_stream_connect_record(stream_, monitor_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            return fail("could not record {} ({})", monitor_, pa_strerror(pa_context_errno(context_)));
        // The same wait as in open(), woken by on_stream_state. A stream that fails here stays in
        // stream_ and is released by the destructor.
        for (;;) {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            if (s == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(s))
                return fail("could not record {} ({})", monitor_, pa_strerror(pa_context_errno(context_)));
            pa_threaded_mainloop_wait(loop_);
        }
        return {};
    }

    Result<std::uint32_t> next_packet_size() override {
        LoopLock lock(loop_);
        MB_TRY_VOID(check());
        // Counts all bytes waiting, which may span several fragments, while get_buffer hands out
        // one fragment at a time. The result is in frames: 3840 bytes of stereo float give 480,
        // and 0 means nothing has arrived yet.
        const std::size_t bytes = pa_stream_readable_size(stream_);
        if (bytes == static_cast<std::size_t>(-1)) return fail("{}", pa_strerror(pa_context_errno(context_)));
        return static_cast<std::uint32_t>(bytes / pa_frame_size(&spec_));
    }

    Result<AudioPacket> get_buffer() override {
        LoopLock lock(loop_);
        MB_TRY_VOID(check());
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0)
            return fail("{}", pa_strerror(pa_context_errno(context_)));
        // An empty buffer yields zero bytes and leaves nothing to drop. A hole has a length but no
        // data, and must be dropped like a real fragment.
        peeked_ = bytes > 0;
        const auto frames = static_cast<std::uint32_t>(bytes / pa_frame_size(&spec_));
        if (!data) return AudioPacket{{}, frames, true};  // a hole in the stream: silence
        // Copied while the lock is held, because the library's memory is valid only until the
        // fragment is dropped. The next packet with data overwrites buffer_.
        buffer_.assign(static_cast<const std::uint8_t*>(data),
                       static_cast<const std::uint8_t*>(data) + bytes);
        return AudioPacket{buffer_, frames, false};
    }

    // The frame count is ignored, since the library drops the whole fragment last peeked. Dropping
    // without a peeked fragment is an error, so peeked_ guards the call and a second release does
    // nothing.
    Result<> release_buffer(std::uint32_t) override {
        LoopLock lock(loop_);
        if (peeked_ && pa_stream_drop(stream_) < 0)
            return fail("{}", pa_strerror(pa_context_errno(context_)));
        peeked_ = false;
        return {};
    }

    Result<> stop() override {
        LoopLock lock(loop_);
        if (stream_) pa_operation_unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
        return {};
    }

  private:
    // The caller must hold the loop's lock, and start() must have created stream_. Both states are
    // tested, as the server connection and the stream can end separately.
    Result<> check() {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
            !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
            return fail("the sound server ended the stream: {}", pa_strerror(pa_context_errno(context_)));
        return {};
    }

    // Needs the loop's lock. It also returns when the request could not be made or was cancelled
    // by a lost connection; q then stays unfilled, which open() notices by the empty name or by
    // found being false.
    void wait_for(pa_operation* op, SinkQuery& q) {
        if (!op) return;
        while (!q.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
    }

    // Runs on the loop's thread with the lock held, so the waiter continues only after this
    // returns. The 0 means the loop does not wait for the waiter to acknowledge.
    static void on_context_state(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void on_stream_state(pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void on_server_info(pa_context*, const pa_server_info* info, void* user) {
        auto q = static_cast<SinkQuery*>(user);
        if (info && info->default_sink_name) q->name = info->default_sink_name;
        q->done = true;
        pa_threaded_mainloop_signal(q->loop, 0);
    }
    // Called once with the sink and eol 0, then once more without a sink and with eol positive, or
    // with eol negative on an error.
    static void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto q = static_cast<SinkQuery*>(user);
        if (info && !q->found) {
            q->found = true;
            q->sample_format = info->sample_spec;
            q->map = info->channel_map;
            if (info->monitor_source_name) q->monitor = info->monitor_source_name;
        }
        if (eol || info) {
            // The call that carries the sink wakes the waiter but leaves done false, so it sleeps
            // again until the closing call. Ending earlier would let that last callback write to a
            // SinkQuery that may be gone.
            q->done = eol != 0;
            pa_threaded_mainloop_signal(q->loop, 0);
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // The format requested from the server; its sample type can differ from the sink's own.
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    std::string monitor_;
    MixFormat format_;
    std::vector<std::uint8_t> buffer_;
    // True while a fragment from get_buffer still has to be dropped.
    bool peeked_ = false;
};

class PulseLoopback final : public AudioLoopback {
  public:
    Result<std::unique_ptr<LoopbackStream>> open() override {
        auto stream = std::make_unique<PulseStream>();
        // On failure the stream is destroyed here, and its destructor releases whatever open() had
        // already created.
        MB_TRY_VOID(stream->open());
        return std::unique_ptr<LoopbackStream>(std::move(stream));
    }
};

}  // namespace

std::unique_ptr<AudioLoopback> make_pulse_loopback() {
    return std::make_unique<PulseLoopback>();
}

}  // namespace marbloft
