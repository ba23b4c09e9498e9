/*
 * Hands out the stored preview by shared pointer, so a caller's entry stays readable after
 * drop_output_preview has emptied the slot and removed the file.
 */
#include "state/output_preview.hpp"

#include "core/files.hpp"
#include "state/clip.hpp"

namespace marbloft {

Result<std::shared_ptr<OutputPreviewEntry>> find_output_preview(AppState& state,
                                                                const std::string& preview_id) {
    auto entry = state.output_preview.get();
    auto clip = state.clip.get();
    std::error_code ec;
    // A path that can't be examined counts as absent: with ec, exists returns false instead of
    // throwing.
    if (!entry || entry->id != preview_id || !std::filesystem::exists(entry->path, ec) || !clip ||
        clip->temp_path != entry->recording)
        return fail(kPreviewUnavailable);
    return entry;
}

void drop_output_preview(AppState& state) {
    if (auto previous = state.output_preview.exchange(nullptr)) remove_quietly(previous->path);
}

}  // namespace marbloft
