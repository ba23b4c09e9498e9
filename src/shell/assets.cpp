/*
 * Turns a requested path into a body and a content type, by two separate routes. For page assets
 * the path is matched against the compiled table, with fallbacks, and the entry found is
 * decompressed anew on each request. For local files the path is resolved to its real location,
 * checked to lie under the application folder, and only then read. Both routes end in
 * content_type_for, and failures come back as Result errors.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include "core/files.hpp"
#include "core/log.hpp"

namespace marbloft {

namespace fs = std::filesystem;

namespace {

const PackedAsset* find(std::span<const PackedAsset> table, std::string_view path) {
    for (const auto& a : table)
        if (a.path == path) return &a;
    return nullptr;
}

}  // namespace

const PackedAsset* resolve_asset(std::span<const PackedAsset> table, std::string_view path) {
    std::string p(path.empty() ? "/" : path);
    if (p.front() != '/') p.insert(p.begin(), '/');
    if (const auto* a = find(table, p)) return a;
    std::string trimmed = p.ends_with('/') ? p.substr(0, p.size() - 1) : p;
    // "/settings/" is trimmed to "/settings", then tried as "/settings.html" and
    // "/settings/index.html". A path that matches nothing still gets the start page, so a null
    // result means the table has no "/index.html".
    for (const std::string& candidate : {trimmed + ".html", trimmed + "/index.html"}) {
        if (const auto* a = find(table, candidate)) {
            log::app()->debug("asset {} not found, serving {}", p, candidate);
            return a;
        }
    }
    log::app()->debug("asset {} not found, serving /index.html", p);
    return find(table, "/index.html");
}

Result<std::string> decompress_asset(const PackedAsset& asset) {
    std::string out(asset.original_size, '\0');
    // The decoder takes the buffer's capacity here and leaves the number of bytes written, so a
    // stream that decodes to fewer bytes than recorded also counts as damaged.
    std::size_t decoded = out.size();
    auto* buffer = reinterpret_cast<std::uint8_t*>(out.data());
    if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, buffer) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != asset.original_size)
        return fail("asset {} is damaged", asset.path);
    return out;
}

std::string content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".bmp", "image/bmp"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".mkv", "video/x-matroska"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".log", "text/plain; charset=utf-8"},
    };
    auto dot = path.rfind('.');
    // The dot must belong to the last segment: "/v1.2/readme" has a slash after its dot and gets
    // the default type.
    if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
        std::string ext(path.substr(dot));
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto [e, type] : kTypes)
            if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

Result<ServedFile> serve_asset(std::span<const PackedAsset> table, std::string_view path) {
    const PackedAsset* asset = resolve_asset(table, path);
    if (!asset) return fail("asset not found");
    // The type follows the entry found, not the request: "/settings" served from "/settings.html"
    // is sent as HTML.
    return ServedFile{MB_TRY(decompress_asset(*asset)), content_type_for(asset->path)};
}

Result<fs::path> resolve_local_file(const fs::path& app_dir, const std::string& path) {
    std::error_code ec;
    const fs::path root = fs::canonical(app_dir, ec);
    if (ec) return fail("the application folder cannot be read: {}", ec.message());
    if (path.empty() || path.find('\0') != std::string::npos) return fail("not a file path");
    fs::path requested(path);
    if (requested.is_relative()) requested = root / requested;
    const fs::path real = fs::canonical(requested, ec);
    if (ec) return fail("file not found");
    // Compares whole path components, so with the root /data/app the file /data/app2/x differs at
    // "app2" and is refused. Both sides are canonical by now, so links and ".." no longer hide the
    // real place.
    auto [r, f] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (r != root.end()) return fail("the file is outside the application folder");
    if (!fs::is_regular_file(real, ec)) return fail("not a file");
    return real;
}

Result<ServedFile> serve_local_file(const fs::path& app_dir, const std::string& path) {
    const fs::path real = MB_TRY(resolve_local_file(app_dir, path));
    auto body = read_file(real);
    if (!body) return fail(body.error());
    return ServedFile{std::move(*body), content_type_for(path_text(real.filename()))};
}

}  // namespace marbloft
