// Removal of the scratch files a run leaves in temp/.
#pragma once

#include <filesystem>
#include <string_view>

namespace marbloft {

enum class ScratchCleanup { Full, KeepPreviewImages };

// Deletes scratch files in `<app_dir>/temp`; every deletion error is ignored.
void clean_scratch(const std::filesystem::path& app_dir, ScratchCleanup form);

// Whether a file name in temp/ is a scratch file that the cleanup walk deletes.
bool is_scratch_name(std::string_view name);

}  // namespace marbloft
