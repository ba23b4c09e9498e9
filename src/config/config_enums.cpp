// Texts of the export enumerations.
#include "config/config.hpp"

namespace marbloft {

// A new enumerator needs a case here, a place in the loop below and a row in EnumNames, which the
// error texts list.
std::string_view to_text(ExportFormat v) {
    switch (v) {
        case ExportFormat::Gif:
            return "gif";
        case ExportFormat::Webm:
            return "webm";
        case ExportFormat::Mp4:
            return "mp4";
    }
    // Reached only by a value outside the enumeration, such as a cast integer; falls back to the
    // first entry, as the template does.
    return "gif";
}

std::string_view to_text(GifDither v) {
    switch (v) {
        case GifDither::FloydSteinberg:
            return "floyd_steinberg";
        case GifDither::Bayer:
            return "bayer";
        case GifDither::None:
            return "none";
    }
    return "floyd_steinberg";
}

template <>
std::optional<ExportFormat> enum_from_text<ExportFormat>(std::string_view text) {
    // Comparing through to_text keeps both directions on one spelling; the match is exact, so
    // "GIF" gives nullopt.
    for (auto v : {ExportFormat::Gif, ExportFormat::Webm, ExportFormat::Mp4}) {
        if (to_text(v) == text) return v;
    }
    return std::nullopt;
}

template <>
std::optional<GifDither> enum_from_text<GifDither>(std::string_view text) {
    for (auto v : {GifDither::FloydSteinberg, GifDither::Bayer, GifDither::None}) {
        if (to_text(v) == text) return v;
    }
    return std::nullopt;
}

}  // namespace marbloft
