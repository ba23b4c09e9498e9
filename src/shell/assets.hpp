// The pages compiled into the executable, and the two routes through which pages load things:
// the page assets, and files of the application folder shown by the pages (clips, thumbnails).
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/window_shell.hpp"

namespace marbloft {

// One page file, compressed as a Brotli stream.
struct PackedAsset {
    std::string_view path;  // "/index.html", "/assets/index-3f2a.js"
    const unsigned char* data;
    std::size_t size;
    std::size_t original_size;
};

// The table built from the page build output (generated at build time).
std::span<const PackedAsset> packed_assets();

// The entry serving `path`: the path itself, then path + ".html", then path + "/index.html",
// then "/index.html"; null when even that is absent.
const PackedAsset* resolve_asset(std::span<const PackedAsset> table, std::string_view path);

Result<std::string> decompress_asset(const PackedAsset& asset);
// Content type by file extension ("text/html; charset=utf-8" for .html ...).
std::string content_type_for(std::string_view path);

// A page asset from the compiled table, decoded. Fails with "asset not found".
Result<ServedFile> serve_asset(std::span<const PackedAsset> table, std::string_view path);
// The real location of a file of the application folder, for display in a page (a relative
// path is taken from the folder). Anything outside the folder after resolving links and "..",
// a folder itself or a missing file is refused.
Result<std::filesystem::path> resolve_local_file(const std::filesystem::path& app_dir,
                                                 const std::string& path);
// resolve_local_file, then the file's contents.
Result<ServedFile> serve_local_file(const std::filesystem::path& app_dir, const std::string& path);

}  // namespace marbloft
