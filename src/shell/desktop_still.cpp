/*
 * Grabs a rectangle of the desktop and stores it as a BMP file in the scratch folder.
 * save_desktop_still gets the pixels from the platform's displays, clears out earlier stills, has
 * bmp_from_still build the whole file in memory, and writes it in one go. The caller receives the
 * path of the new file.
 */
#include "shell/desktop_still.hpp"

#include <atomic>
#include <fstream>

#include "config/paths.hpp"

namespace marbloft {

namespace {

constexpr std::string_view kStillPrefix = "desktop-still-";

void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string bmp_from_still(const DesktopStill& still) {
    // Rounds the row up to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16, a
    // width of 4 needs 12 and stays at 12.
    const std::uint64_t row = (std::uint64_t{still.width} * 3 + 3) & ~std::uint64_t{3};
    const std::uint64_t pixels = row * still.height;
    constexpr std::uint64_t kHeaders = 14 + 40;
    std::string out;
    out.reserve(kHeaders + pixels);
    out += "BM";
    put_le(out, kHeaders + pixels, 4);
    put_le(out, 0, 4);
    put_le(out, kHeaders, 4);
    put_le(out, 40, 4);  // BITMAPINFOHEADER
    put_le(out, still.width, 4);
    put_le(out, still.height, 4);  // positive: bottom row first
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4);  // no compression
    put_le(out, pixels, 4);
    put_le(out, 2835, 4);  // 72 dpi
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    const std::size_t expected = std::size_t{still.width} * still.height * 4;
    for (std::uint32_t y = still.height; y-- > 0;) {
        const std::size_t start = std::size_t{y} * still.width * 4;
        for (std::uint32_t x = 0; x < still.width; ++x) {
            const std::size_t i = start + std::size_t{x} * 4;
            // Copies blue, green and red and leaves out the fourth byte. Where the buffer is
            // shorter than the size promises, the pixel becomes black instead of being read past
            // the end.
            if (i + 2 < expected && i + 2 < still.bgra.size())
                out.append(still.bgra, i, 3);
            else
                out.append(3, '\0');
        }
        out.append(row - std::uint64_t{still.width} * 3, '\0');
    }
    return out;
}

Result<std::filesystem::path> save_desktop_still(App& app, const CaptureRect& area) {
    Displays* displays = MB_TRY(displays_of(app.platform));
    const DesktopStill still = MB_TRY(context(displays->grab_still(area), "desktop still"));
    const std::filesystem::path dir = paths::temp_dir(app.state.app_dir);
    std::error_code ec;
    // Errors in making or listing the folder are not reported here; a folder that is still missing
    // shows up as a failed write below.
    std::filesystem::create_directories(dir, ec);
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().filename().string().starts_with(kStillPrefix))
            std::filesystem::remove(entry.path(), ec);
    // A new name each time: a page showing the previous still never gets the old picture cached.
    static std::atomic<std::uint64_t> counter{0};
    const std::filesystem::path path = dir / fmt::format("{}{}.bmp", kStillPrefix, ++counter);
    const std::string bytes = bmp_from_still(still);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close because buffered bytes may reach the disk only then. A failed open,
    // write or flush all end here, and the partial file is removed.
    if (!out) {
        std::filesystem::remove(path, ec);
        return fail("writing the desktop still {} failed", path.string());
    }
    return path;
}

}  // namespace marbloft
