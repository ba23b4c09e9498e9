/*
 * Receives a screen cast from a PipeWire node and keeps only the newest picture for a consumer on
 * another thread. PipeWireStream::open connects and starts a loop thread, whose callbacks take the
 * agreed format, copy usable pictures into Impl and record why the stream ended. wait_for_format
 * and take_newer sleep on one condition variable until that state changes or their time is up.
 * Impl's mutex guards what both sides share, while the loop's own lock covers the PipeWire objects
 * during setup. The reason for an end is never cleared, so an ended stream stays ended.
 */
#include "platform/wayland/pipewire_stream.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <cstring>

#include "platform/frame_source.hpp"

namespace marbloft::wayland {

namespace {

// Each format accepted here takes four bytes a pixel, which keep relies on for its row length. The
// same four are offered in open, so a change to one list belongs in the other too.
std::optional<PixelOrder> order_of(std::uint32_t format) {
    switch (format) {
        case SPA_VIDEO_FORMAT_BGRx:
            return PixelOrder::Bgrx;
        case SPA_VIDEO_FORMAT_BGRA:
            return PixelOrder::Bgra;
        case SPA_VIDEO_FORMAT_RGBx:
            return PixelOrder::Rgbx;
        case SPA_VIDEO_FORMAT_RGBA:
            return PixelOrder::Rgba;
        default:
            return std::nullopt;
    }
}

void init_pipewire_once() {
    // Streams opened at the same time from several threads share one pw_init.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// Each handle stays null until open has made it, so the destructor can also undo a setup that
// stopped halfway.
struct PipeWireStream::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook stream_hook{};
    spa_hook core_hook{};

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    std::optional<std::string> ended;  // why the stream stopped
    bool has_format = false;
    std::uint32_t width = 0, height = 0;
    PixelOrder order = PixelOrder::Bgrx;
    StreamPicture newest;

    void fail_stream(std::string why) {
        std::lock_guard lock(mutex);
        // The first reason stays: an error followed by a disconnect still reports the error.
        if (!ended) ended = std::move(why);
        changed.notify_all();
    }

    static void on_state(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<Impl*>(data);
        if (state == PW_STREAM_STATE_ERROR)
            self->fail_stream(
                fmt::format("the screen-cast stream failed: {}", error ? error : "unknown error"));
        else if (state == PW_STREAM_STATE_UNCONNECTED)
            self->fail_stream("the desktop ended the screen-sharing session");
    }

    static void on_param(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Impl*>(data);
        // A null param means the format was cleared; the last agreed size and order then stay as
        // they are.
        if (!param || id != SPA_PARAM_Format) return;
        std::uint32_t media_type = 0, media_subtype = 0;
        if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
            media_subtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        const auto order = order_of(info.format);
        if (!order) {
            self->fail_stream(fmt::format("the screen-cast stream chose an unexpected pixel format ({})",
                                          static_cast<unsigned>(info.format)));
            return;
        }
        {
            // Held for these fields alone: fail_stream locks the same non-recursive mutex, so it
            // must not be reached with the lock held.
            std::lock_guard lock(self->mutex);
            self->width = info.size.width;
            self->height = info.size.height;
            self->order = *order;
            self->has_format = true;
            self->changed.notify_all();
        }
        // Pictures in memory this process can map (no GPU buffers).
        std::uint8_t buffer[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const auto* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        pw_stream_update_params(self->stream, &buffers, 1);
    }

    static void on_process(void* data) {
        auto* self = static_cast<Impl*>(data);
        pw_buffer* last = nullptr;
        // Only the newest picture matters: older queued ones go straight back.
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
            // With A, B and C queued, A and B go back here and C is left in last. A buffer that is
            // not queued again is lost to the producer.
            if (last) pw_stream_queue_buffer(self->stream, last);
            last = b;
        }
        if (!last) return;
        const spa_buffer* buf = last->buffer;
        const spa_data* d = buf->n_datas > 0 ? &buf->datas[0] : nullptr;
        if (d && d->data && d->chunk && d->chunk->size > 0 && !(d->chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            self->keep(*d);
        // Given back only after keep has copied the picture, since the producer may overwrite the
        // buffer from then on.
        pw_stream_queue_buffer(self->stream, last);
    }

    void keep(const spa_data& d) {
        // Read before locking, so that waiting for the mutex does not make the picture look later
        // than it came.
        const auto ticks = monotonic_ticks(std::chrono::steady_clock::now());
        std::lock_guard lock(mutex);
        // A height of 0 would also make height - 1 below wrap around to the largest 32-bit value.
        if (!has_format || width == 0 || height == 0) return;
        const std::size_t row = std::size_t{width} * 4;
        const std::size_t stride = d.chunk->stride > 0 ? std::size_t(d.chunk->stride) : row;
        const std::size_t offset = d.chunk->offset % std::max<std::uint32_t>(d.maxsize, 1);
        // The last row needs no padding: a picture 100 wide and 3 high with a stride of 512 needs
        // 512 * 2 + 400 = 1424 bytes after the offset. One that does not fit is dropped, and the
        // previous picture and its sequence stay.
        if (stride < row || offset + stride * (height - 1) + row > d.maxsize) return;  // short buffer
        const auto* src = static_cast<const std::uint8_t*>(d.data) + offset;
        // After take_newer this holds the bytes the caller swapped in, so pictures of an unchanged
        // size can reuse that memory.
        newest.bytes.resize(row * height);
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(newest.bytes.data() + y * row, src + y * stride, row);
        newest.width = width;
        newest.height = height;
        newest.stride = row;
        newest.order = order;
        newest.time_ticks = ticks;
        ++newest.sequence;
        changed.notify_all();
    }

    static void on_core_error(void* data, std::uint32_t id, int, int res, const char* message) {
        // An error on another object does not mean that the connection itself has failed.
        if (id != PW_ID_CORE) return;
        static_cast<Impl*>(data)->fail_stream(
            fmt::format("PipeWire: {} ({})", message ? message : "error", spa_strerror(res)));
    }

    ~Impl() {
        // The thread stops first, so no callback runs while its objects are taken apart. The rest
        // goes in reverse order of creation, because the stream uses the core, the core the
        // context and the context the loop.
        if (loop) pw_thread_loop_stop(loop);
        if (stream) pw_stream_destroy(stream);
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }
};

namespace {

pw_stream_events stream_events() {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = PipeWireStream::Impl::on_state;
    e.param_changed = PipeWireStream::Impl::on_param;
    e.process = PipeWireStream::Impl::on_process;
    return e;
}

pw_core_events core_events() {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = PipeWireStream::Impl::on_core_error;
    return e;
}

// A listener keeps a pointer to its table and no copy, so the tables have to outlive every stream.
const pw_stream_events kStreamEvents = stream_events();
const pw_core_events kCoreEvents = core_events();

}  // namespace

PipeWireStream::PipeWireStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeWireStream::~PipeWireStream() = default;

Result<std::unique_ptr<PipeWireStream>> PipeWireStream::open(int fd, std::uint32_t node) {
    init_pipewire_once();
    // On the heap because the listeners keep its address, which stays the same when the unique_ptr
    // moves into the finished object.
    auto impl = std::make_unique<Impl>();
    Impl& s = *impl;
    s.loop = pw_thread_loop_new("marbloft-cast", nullptr);
    if (!s.loop) {
        ::close(fd);
        return fail("PipeWire: cannot create its thread loop");
    }
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context) {
        ::close(fd);
        return fail("PipeWire: cannot create a context");
    }
    if (pw_thread_loop_start(s.loop) < 0) {
        ::close(fd);
        return fail("PipeWire: cannot start its thread");
    }
    // The thread already runs; the lock holds its callbacks back until the stream is fully set up,
    // as on_param and on_process use s.stream.
    pw_thread_loop_lock(s.loop);
    auto unlock_with = [&](std::string text) -> Result<std::unique_ptr<PipeWireStream>> {
        // Unlocked before impl is destroyed on return: its destructor stops the thread, which must
        // not be done with the loop lock held.
        pw_thread_loop_unlock(s.loop);
        return fail(std::move(text));
    };
    s.core = pw_context_connect_fd(s.context, fd, nullptr, 0);  // owns fd from here on
    if (!s.core)
        return unlock_with(fmt::format("PipeWire: cannot connect to the screen cast ({})", strerror(errno)));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"  // inside PipeWire's macro
    pw_core_add_listener(s.core, &s.core_hook, &kCoreEvents, &s);
#pragma GCC diagnostic pop
    s.stream = pw_stream_new(s.core, "marbloft screen cast",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s.stream) return unlock_with("PipeWire: cannot create a stream");
    pw_stream_add_listener(s.stream, &s.stream_hook, &kStreamEvents, &s);

    // The format pod is built inside this buffer, so it is valid only as long as the buffer is. In
    // the choice below, 5 counts the default and the four alternatives.
    std::uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // Raw 32-bit pictures without modifiers, in any of the four byte orders.
    const auto* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA)));
    // Mapped buffers give on_process a data pointer to read. Without the real-time flag it runs on
    // the loop thread, where it may lock and copy.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (const int r = pw_stream_connect(s.stream, PW_DIRECTION_INPUT, node, flags, &format, 1); r < 0)
        return unlock_with(fmt::format("PipeWire: cannot connect to node {} ({})", node, spa_strerror(r)));
    pw_thread_loop_unlock(s.loop);
    return std::unique_ptr<PipeWireStream>(new PipeWireStream(std::move(impl)));
}

Result<std::pair<std::uint32_t, std::uint32_t>> PipeWireStream::wait_for_format(
    std::chrono::milliseconds wait) {
    Impl& s = *impl_;
    std::unique_lock lock(s.mutex);
    s.changed.wait_for(lock, wait, [&] { return s.has_format || s.ended.has_value(); });
    // An end outranks a format agreed earlier, so a stream that has already stopped is reported as
    // failed.
    if (s.ended) return fail(*s.ended);
    if (!s.has_format) return fail("the screen-cast stream agreed on no picture format");
    return std::pair{s.width, s.height};
}

Result<bool> PipeWireStream::take_newer(std::uint64_t after, StreamPicture& into,
                                        std::chrono::milliseconds wait) {
    Impl& s = *impl_;
    std::unique_lock lock(s.mutex);
    // The predicate is checked before sleeping, so a picture that is already waiting is returned
    // at once, even with a wait of zero.
    s.changed.wait_for(lock, wait, [&] { return s.newest.sequence > after || s.ended.has_value(); });
    if (s.newest.sequence > after) {
        // Swapped, not copied, which leaves the caller's old bytes in newest. The caller therefore
        // passes the sequence it last took as `after`; a lower one would hand those old bytes out
        // as a picture.
        std::swap(into.bytes, s.newest.bytes);
        into.width = s.newest.width;
        into.height = s.newest.height;
        into.stride = s.newest.stride;
        into.order = s.newest.order;
        into.time_ticks = s.newest.time_ticks;
        into.sequence = s.newest.sequence;
        return true;
    }
    // Checked after the picture, so the last one before an end is still delivered; false means
    // only that the time ran out.
    if (s.ended) return fail(*s.ended);
    return false;
}

}  // namespace marbloft::wayland
