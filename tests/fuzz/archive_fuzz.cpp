// FFmpeg release archives as downloaded: the first byte picks ZIP, tar.xz or 7z, the rest is the
// file. The member reader streams what it finds; 7z unpacking must keep everything inside its
// folder.
#include <cstdlib>
#include <fstream>

#include "bootstrap/archive.hpp"
#include "fuzz_input.hpp"

namespace {

namespace fs = std::filesystem;
using namespace marbloft;

// Made on the first call and shared by all inputs of the process. mkdtemp writes the real name
// over the six X in place, so the path is taken from `templ` afterwards.
const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "marbloft-fuzz-XXXXXX").string();
        if (!::mkdtemp(templ.data())) fuzz::broken("no scratch folder");
        return fs::path(templ);
    }();
    return dir;
}

// 64 MiB, or 67108864 bytes, for each member: a small archive that expands hugely is cut off
// there.
constexpr std::size_t kMemberLimit = 64 << 20;

void read_members(const fs::path& file, ArchiveKind kind) {
    auto reader = MemberReader::open(file, kind);
    if (!reader) return;
    // At most four rounds; a failed search or no further match ends the loop sooner.
    for (int i = 0; i < 4; ++i) {
        auto found = reader->find("ffmpeg");
        if (!found || !*found) return;
        std::size_t total = 0;
        (void)reader->read([&](std::string_view chunk) -> Result<> {
            total += chunk.size();
            if (total > kMemberLimit) return fail("member too large");
            return {};
        });
    }
}

void unpack(const fs::path& file) {
    const fs::path dest = scratch() / "out";
    fs::create_directories(dest);
    (void)extract_7z(file, dest);
    std::error_code ec;
    // The walk does not follow links to folders by default, so a link shows up as an entry itself.
    for (auto it = fs::recursive_directory_iterator(dest, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink()) fuzz::broken("unpacking made a link");
    }
    // A member named "../x" would land here, beside "out".
    for (const auto& e : fs::directory_iterator(scratch()))
        if (e.path().filename() != "out" && e.path().filename() != "input")
            fuzz::broken("unpacking wrote outside its folder");
    fs::remove_all(dest, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    // An empty input yields 0, so it is read as an empty ZIP file.
    const auto pick = in.take<std::uint8_t>() % 3;
    const fs::path file = scratch() / "input";
    {
        // The inner block closes the stream, so the bytes are on file before a reader opens it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(in.rest().data(), static_cast<std::streamsize>(in.rest().size()));
    }
    if (pick == 0)
        read_members(file, ArchiveKind::Zip);
    else if (pick == 1)
        read_members(file, ArchiveKind::TarXz);
    else
        unpack(file);
    return 0;
}
