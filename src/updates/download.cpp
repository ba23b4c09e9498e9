/*
 * Fetches an update into a part file named after the process and renames it to the staged name
 * only once its size and executable check have passed. download_update follows redirects itself,
 * so each new address is checked before it is requested. The HTTP callbacks validate the head,
 * create the part file and write the body, and they record why they refused so that this reason
 * reaches the caller. On any failure PartFile removes the partial file, and the UpdateOperation
 * mark is released last.
 */
#include "updates/download.hpp"

#include <atomic>
#include <cerrno>

#include "core/files.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "state/guards.hpp"
#include "updates/executable_check.hpp"

namespace marbloft {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_update_operation{false};

// At most this many addresses are requested in one redirect chain before a redirect is refused.
constexpr int kMaxRequestedUrls = 9;

}  // namespace

Result<std::unique_ptr<UpdateOperation>> UpdateOperation::begin() {
    // The exchange tests and sets in one atomic step. A refused caller gets no object, so no
    // destructor can clear the mark of the real holder.
    if (g_update_operation.exchange(true)) return fail(busy::kUpdateBusy);
    return std::unique_ptr<UpdateOperation>(new UpdateOperation());
}

UpdateOperation::~UpdateOperation() {
    g_update_operation.store(false);
}

// Only the part and backup names contain `pid`; the staged name is the same for every process, so
// a later run can find it.
UpdateFiles update_files(const fs::path& app_dir, int pid) {
    const bool windows = this_os() == OsFamily::Windows;
    const std::string staged = windows ? "Marbloft.update-ready.exe" : "marbloft.update-ready";
    const std::string backup = windows ? fmt::format("Marbloft.{}.update-backup.exe", pid)
                                       : fmt::format("marbloft.{}.update-backup", pid);
    return {app_dir / staged, app_dir / fmt::format("{}.{}.part", staged, pid), app_dir / backup,
            app_dir / "logs" / "update-apply.log"};
}

namespace {

// The part file being written; removed unless it was handed on.
class PartFile {
  public:
    explicit PartFile(fs::path path) : path_(std::move(path)) {}
    ~PartFile() {
        // Closes the handle before the removal, since Windows normally refuses to delete a file
        // that is still open.
        file_ = File();
        if (!kept_) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    Result<> create() {
        file_ = MB_TRY(
            context(File::open(path_, FileMode::Write, FileKind::Executable), "creating staged update file"));
        return {};
    }
    bool is_open() const { return file_.is_open(); }
    Result<> write(std::string_view bytes) { return file_.write_all(bytes); }
    Result<> flush_and_close() { return context(file_.sync_and_close(), "flushing the staged update"); }
    // Call it after flush_and_close, so that the complete file is what gets moved. Both paths lie
    // in one folder, and kept_ is set only after the move succeeded; until then the destructor
    // still deletes the part file.
    Result<> rename_to(const fs::path& target) {
        auto moved = make_executable(path_).and_then([&] { return replace_file(path_, target); });
        if (!moved) return fail(std::move(moved.error()).context("marking the update ready"));
        kept_ = true;
        return {};
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    File file_;
    bool kept_ = false;
};

}  // namespace

Result<> download_update(const fs::path& app_dir, const UpdateFeed& feed, std::string_view url,
                         std::optional<std::uint64_t> release_size, const TransferProgress& progress) {
    // Declared before `part`, so it is destroyed after it: the partial file is gone before another
    // operation can begin.
    auto operation = MB_TRY(UpdateOperation::begin());
    const TrustedOrigin origin = trusted_origin(feed);
    if (!MB_TRY(context(is_trusted_url(url, origin), "parsing update URL")))
        return fail("refusing to download an update from {}", url);
    // A listed size above the cap fails before any request is sent.
    if (release_size && *release_size > kMaxUpdateBytes) return fail(kUpdateTooLarge);

    const UpdateFiles files = update_files(app_dir, own_process_id());
    PartFile part(files.part);
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> announced;  // Content-Length of the answer
    bool redirected = false;
    std::optional<Error> refused;  // why this side stopped the transfer

    HttpGet get;
    get.url = std::string(url);
    get.follow_redirects = false;  // every hop is checked below
    // Runs for the head of each hop. A redirect leaves `announced` unset and creates no file; only
    // the final 200 answer gets that far.
    get.on_head = [&](const HttpHead& head) -> Result<> {
        auto checked = [&]() -> Result<> {
            redirected = is_redirect_status(head.status);
            if (redirected) {
                if (head.location.empty())
                    return fail("update redirect (HTTP status {}) did not say where to go", head.status);
                return {};
            }
            MB_TRY_VOID(check_http_status(head, get.url));
            // Only a whole file is the update: not a part of one (206), nor any other answer.
            if (head.status != 200)
                return fail("update download answered with HTTP status {} instead of the file", head.status);
            announced = head.content_length;
            if (announced && *announced > kMaxUpdateBytes) return fail(kUpdateTooLarge);
            // A length that contradicts the release is caught here, before the part file is
            // created.
            if (announced && release_size && *announced != *release_size)
                return fail(kUpdateReleaseSizeMismatch, *release_size, *announced);
            return part.create();
        }();
        // Kept separately because the loop below prefers this reason to the error http_get
        // returns.
        if (!checked) refused = checked.error();
        return checked;
    };
    get.on_chunk = [&](std::string_view chunk) -> Result<> {
        // The body of a redirect answer is discarded and doesn't count towards the download.
        if (redirected) return {};
        auto written = [&]() -> Result<> {
            // Without a length from the server the release's size, or else the cap, bounds the body.
            if (chunk.size() > kMaxUpdateBytes - downloaded) return fail(kUpdateTooLarge);
            // Checked before writing, so the file never grows past the listed size: with 100 bytes
            // listed and 90 received, a chunk of 20 fails and reports 110.
            if (release_size && downloaded + chunk.size() > *release_size)
                return fail(kUpdateReleaseSizeMismatch, *release_size, downloaded + chunk.size());
            return part.write(chunk);
        }();
        if (!written) {
            refused = written.error();
            return written;
        }
        // Counted only after a successful write. This also keeps `downloaded` within the cap, so
        // the subtraction in the cap check can't wrap around.
        downloaded += chunk.size();
        // The total comes from the server if it sent a length, else from the release, and is empty
        // when neither gives one.
        if (progress) progress(downloaded, announced ? announced : release_size);
        return {};
    };
    for (int requested = 1;; ++requested) {
        auto head = http_get(get);
        if (!head) {
            if (refused) return fail(std::move(*refused));
            // A body that ends before its announced length ends the transfer early.
            const bool cut_short = part.is_open() && announced && downloaded < *announced;
            return fail(cut_short ? Error(kUpdateSizeMismatch) : std::move(head.error()));
        }
        // `redirected` was set by on_head for the hop that just ended; false means the body has
        // been received.
        if (!redirected) break;
        // A Location may be relative, so it is resolved against the address just requested. One
        // that can't be resolved or parsed is refused like one outside the trusted origin.
        auto next = resolve_location(get.url, head->location);
        if (!next || requested > kMaxRequestedUrls || !is_trusted_url(*next, origin).value_or(false))
            return fail(kUpdateRedirectRefused);
        get.url = std::move(*next);
    }

    // A transfer can end without an error and still be short, so the totals are compared again.
    // With neither size known, only the cap and the executable check apply.
    if (announced && downloaded != *announced) return fail(kUpdateSizeMismatch);
    if (release_size && downloaded != *release_size)
        return fail(kUpdateReleaseSizeMismatch, *release_size, downloaded);
    // The file must be closed before it is checked and renamed, and a write error that shows up
    // only while flushing must still stop the update.
    MB_TRY_VOID(part.flush_and_close());
    MB_TRY_VOID(context(check_update_executable(part.path()), "checking the staged update"));
    return part.rename_to(files.staged);
}

// The pid affects only names that aren't used here, so 0 will do. A missing file and a failed
// check both give false.
bool pending_update(const fs::path& app_dir) {
    return check_update_executable(update_files(app_dir, 0).staged).has_value();
}

}  // namespace marbloft
