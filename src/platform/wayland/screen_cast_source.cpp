// Recording on a Wayland desktop: the desktop's portal asks the user what to share, and the
// shared monitor's pictures come as a PipeWire stream.
#include <cstring>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "platform/wayland/pipewire_stream.hpp"
#include "platform/wayland/screencast_portal.hpp"
#include "platform/wayland/wayland_services.hpp"

namespace marbloft {

namespace {

using namespace std::chrono_literals;

// How long the stream may take to agree on a picture format once the desktop shared it.
constexpr auto kFormatWait = 5s;

class ScreenCastSource;

// Reads the region of the shared monitor from the stream, as B, G, R, A.
class ScreenCastGrabber final : public FrameGrabber {
  public:
    ScreenCastGrabber(ScreenCastSource& source, std::shared_ptr<wayland::PipeWireStream> stream,
                      std::string session, CaptureRect area)
        : source_(source), stream_(std::move(stream)), session_(std::move(session)), area_(area) {}
    ~ScreenCastGrabber() override;

    Result<std::optional<FrameView>> next_frame(std::chrono::milliseconds wait) override {
        const bool got = MB_TRY(stream_->take_newer(picture_.sequence, picture_, wait));
        if (!got) return std::optional<FrameView>{};
        const auto& p = picture_;
        // The part of the region inside the picture; a picture of another size than the
        // monitor had gives a frame of another size, which ends the segment.
        const auto x0 = std::min<std::uint32_t>(std::uint32_t(std::max(area_.x, 0)), p.width);
        const auto y0 = std::min<std::uint32_t>(std::uint32_t(std::max(area_.y, 0)), p.height);
        const std::uint32_t w = std::min(area_.width, p.width - x0);
        const std::uint32_t h = std::min(area_.height, p.height - y0);
        const std::size_t row = std::size_t{w} * 4;
        frame_.resize(row * h);
        const bool swap = p.order == wayland::PixelOrder::Rgbx || p.order == wayland::PixelOrder::Rgba;
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* src = p.bytes.data() + (y0 + y) * p.stride + std::size_t{x0} * 4;
            std::uint8_t* dst = frame_.data() + y * row;
            if (!swap) {
                std::memcpy(dst, src, row);
                continue;
            }
            for (std::uint32_t x = 0; x < w; ++x, src += 4, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = src[3];
            }
        }
        // The stream runs before the segment opens, so the first picture may be older than the
        // segment: it shows the screen as it is when taken (nothing changed since) and is stamped
        // with that time, which the encoder's clock starts from; later ones with their arrival.
        if (!first_ticks_) first_ticks_ = monotonic_ticks(std::chrono::steady_clock::now());
        return std::optional<FrameView>(
            FrameView{frame_.data(), w, h, row, std::max(p.time_ticks, *first_ticks_)});
    }

    // The desktop sends a picture only when the screen changed, the first one too.
    bool frames_only_on_change() const override { return true; }

  private:
    ScreenCastSource& source_;
    std::shared_ptr<wayland::PipeWireStream> stream_;
    std::string session_;
    CaptureRect area_;
    std::optional<std::int64_t> first_ticks_;
    wayland::StreamPicture picture_;
    std::vector<std::uint8_t> frame_;
};

class ScreenCastSource final : public CaptureSource, public FrameSource {
  public:
    explicit ScreenCastSource(Displays* displays) : displays_(displays) {}

    ~ScreenCastSource() override {
        finish_choosing();
        std::lock_guard lock(mutex_);
        end_session_locked();
    }

    SourceChooser chooser() const override { return SourceChooser::Desktop; }

    void choose(const CaptureWish& wish, Answer answer) override {
        finish_choosing();
        {
            std::lock_guard lock(mutex_);
            end_session_locked();  // one shared screen at a time
        }
        cancel_ = false;
        worker_ = std::thread([this, wish, answer = std::move(answer)] { answer(ask(wish)); });
    }

    Result<std::unique_ptr<FrameGrabber>> open(const FrameSourceOptions& options) override {
        std::lock_guard lock(mutex_);
        if (!stream_) return fail("the screen-sharing session has ended; start the recording again");
        return std::unique_ptr<FrameGrabber>(
            std::make_unique<ScreenCastGrabber>(*this, stream_, session_, options.area));
    }

    // A recording of the session ended: the desktop stops sharing.
    void release(const std::string& session) {
        std::lock_guard lock(mutex_);
        if (session == session_) end_session_locked();
    }

  private:
    Result<CaptureGrant> ask(const CaptureWish& wish) {
        if (!portal_) portal_ = MB_TRY(wayland::ScreenCastPortal::connect());
        auto cast = MB_TRY(portal_->start({wish.cursor, wish.restore_token}, cancel_));
        auto stream = wayland::PipeWireStream::open(cast.pipewire_fd, cast.stream.node);
        if (!stream) {
            portal_->close(cast.session_handle);
            return fail(stream.error());
        }
        auto size = (*stream)->wait_for_format(kFormatWait);
        if (!size) {
            portal_->close(cast.session_handle);
            return fail(size.error());
        }
        const auto [width, height] = *size;
        Monitor m = shared_monitor(cast.stream, width, height);
        log::capture()->info("screen cast: node {} {}x{} at {},{} (scale {}), restore token {}",
                             cast.stream.node, width, height, m.bounds.x, m.bounds.y, m.scale,
                             cast.restore_token.empty() ? "none" : "given");
        {
            std::lock_guard lock(mutex_);
            stream_ = std::shared_ptr<wayland::PipeWireStream>(std::move(*stream));
            session_ = cast.session_handle;
        }
        CaptureGrant grant{{m}, this, {}};
        grant.restore_token = cast.restore_token;
        return grant;
    }

    // The shared monitor in pixels of the stream's pictures: the desktop places it in logical
    // units, and the pictures have `scale` pixels per unit.
    Monitor shared_monitor(const wayland::CastStream& s, std::uint32_t width, std::uint32_t height) {
        Monitor m;
        m.name = "shared screen";
        m.scale = s.width > 0 ? double(width) / s.width : 1.0;
        m.bounds = {std::int32_t(s.x * m.scale), std::int32_t(s.y * m.scale), width, height};
        m.work_area = m.bounds;
        m.primary = true;
        if (displays_)
            if (auto all = displays_->monitors())
                for (const auto& d : *all)
                    if (d.bounds.x == m.bounds.x && d.bounds.y == m.bounds.y) {
                        m.name = d.name;
                        m.refresh_hz = d.refresh_hz;
                    }
        return m;
    }

    void finish_choosing() {
        if (!worker_.joinable()) return;
        cancel_ = true;
        worker_.join();
    }

    void end_session_locked() {
        stream_.reset();
        if (portal_ && !session_.empty()) portal_->close(session_);
        session_.clear();
    }

    Displays* displays_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::unique_ptr<wayland::ScreenCastPortal> portal_;  // used by the worker, then under mutex_
    std::mutex mutex_;
    std::shared_ptr<wayland::PipeWireStream> stream_;
    std::string session_;
};

ScreenCastGrabber::~ScreenCastGrabber() {
    stream_.reset();
    source_.release(session_);
}

}  // namespace

std::unique_ptr<CaptureSource> make_screen_cast_source(Displays* displays) {
    return std::make_unique<ScreenCastSource>(displays);
}

}  // namespace marbloft
