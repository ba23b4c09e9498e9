// Re-encoding a finished GIF smaller: every frame's indices are LZW-coded again, exactly or with
// colours allowed to stray within a threshold so that the coder's strings run longer, and frames
// that change nothing are folded into the one before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"

namespace marbloft {

// How the lossy coder chooses; the defaults are the measured best (bench/gif_rewrite).
struct GifLossyTuning {
    int carry_sixteenths = 16;       // the share of a pixel's colour error carried along a string
    bool prefer_transparent = true;  // start strings with the transparent index where it fits
    int max_candidates = 48;         // dictionary children tried for a pixel
    // Writes each colour of a frame as a more used one within the threshold where there is one:
    // fewer distinct indices make the coder's strings run longer.
    bool merge_close_colors = true;
};

struct GifRewriteOptions {
    // 0 keeps every index; 1 to 200 let colours stray more and more (200: about 50 steps of 255
    // in a weighted colour distance).
    int lossy = 0;
    // Drops frames that show nothing new (exactly, or within the lossy threshold) and adds their
    // time to the frame before; spaces frames shown for under 2 cs, keeping the total duration.
    bool merge_unchanged_frames = true;
    GifLossyTuning tuning;
};

struct GifRewriteStats {
    std::uint64_t bytes_in = 0, bytes_out = 0;
    std::size_t frames_in = 0, frames_out = 0;
};

struct GifRewrite {
    std::vector<std::uint8_t> bytes;
    GifRewriteStats stats;
};

// The colour distance (weighted, squared) a lossy level allows.
int gif_lossy_limit(int lossy);

// Re-encodes a GIF held in memory.
Result<GifRewrite> rewrite_gif(std::span<const std::uint8_t> gif, const GifRewriteOptions& options,
                               const CancelToken& cancel);
// The same for a GIF read into text.
Result<GifRewrite> rewrite_gif(std::string_view gif, const GifRewriteOptions& options,
                               const CancelToken& cancel);

// Re-encodes the GIF at `in` into `out` (which may be `in`). `out` is written under a temporary
// name and moved into place when complete; on an error or a cancel it is left as it was.
Result<GifRewriteStats> rewrite_gif(const std::filesystem::path& in, const std::filesystem::path& out,
                                    const GifRewriteOptions& options, const CancelToken& cancel);

// Frame delays (centiseconds) moved so that each frame shows for at least 2 cs, as players show
// shorter ones far longer, with the same total; delays that cannot all be spaced stay as they are.
std::vector<std::uint16_t> spaced_gif_delays(std::span<const std::uint16_t> delays);

}  // namespace marbloft
