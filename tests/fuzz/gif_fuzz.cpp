// The GIF reader, its block walker and the re-encoder on any bytes: an error or a GIF that reads
// back, with the same frames when nothing may change; the walker finds the frames the reader reads.
#include "encode/gif_read.hpp"
#include "encode/gif_rewrite.hpp"
#include "fuzz_input.hpp"

using marbloft::fuzz::broken;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    marbloft::fuzz::Input in(data, size);
    const auto level = in.take<std::uint8_t>();
    const auto rest = in.rest();
    const std::span<const std::uint8_t> gif(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    marbloft::GifRewriteOptions options;
    options.lossy = level % 201;
    options.merge_unchanged_frames = level & 1;
    const auto read = marbloft::gif::read_picture(gif);
    if (read) {
        const auto sizes = marbloft::gif::frame_sizes(gif);
        if (!sizes || sizes->size() != read->frames.size()) broken("the walker and the reader disagree");
        std::size_t total = 0;
        for (const std::size_t s : *sizes) total += s;
        if (total > gif.size()) broken("frame sizes beyond the file");
    }
    const auto out = marbloft::rewrite_gif(gif, options, marbloft::CancelToken{});
    if (!out) return 0;
    const auto back = marbloft::gif::read_picture(out->bytes);
    if (!back) broken("a rewritten GIF does not read back");
    if (out->stats.frames_out > out->stats.frames_in || back->frames.size() != out->stats.frames_out) {
        broken("frame counts");
    }
    if (read && options.lossy == 0 && !options.merge_unchanged_frames) {
        if (back->frames.size() != read->frames.size()) broken("exact rewrite changed the frame count");
        for (std::size_t k = 0; k < back->frames.size(); ++k) {
            if (back->frames[k].indices != read->frames[k].indices) broken("exact rewrite changed indices");
        }
    }
    return 0;
}
