// A PipeWire video stream of a screen cast, read on PipeWire's own thread: the newest picture
// is kept (in the stream's byte order) for the reader to take.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace marbloft::wayland {

// The 32-bit layouts the stream is offered in, named by their bytes in memory.
enum class PixelOrder { Bgrx, Bgra, Rgbx, Rgba };

struct StreamPicture {
    std::vector<std::uint8_t> bytes;  // rows top to bottom, `stride` apart
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    PixelOrder order = PixelOrder::Bgrx;
    std::int64_t time_ticks = 0;  // monotonic, 100 ns
    std::uint64_t sequence = 0;   // 1 for the first picture
};

class PipeWireStream {
  public:
    // Connects to the PipeWire remote `fd` (taken over, closed in any case) and reads `node`.
    static Result<std::unique_ptr<PipeWireStream>> open(int fd, std::uint32_t node);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Waits at most `wait` for the format to be agreed; its picture size then.
    Result<std::pair<std::uint32_t, std::uint32_t>> wait_for_format(std::chrono::milliseconds wait);
    // Waits at most `wait` for a picture newer than `after` and copies it into `into` (its
    // buffer is reused). False when none came; an error once the stream has ended.
    Result<bool> take_newer(std::uint64_t after, StreamPicture& into, std::chrono::milliseconds wait);

    struct Impl;

  private:
    explicit PipeWireStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace marbloft::wayland
