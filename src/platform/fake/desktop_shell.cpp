/*
 * Records each request as a name and an argument in call order and does nothing else, so the open
 * and reveal methods succeed even for paths that do not exist. Paths are stored as text through
 * path_text(). One mutex covers the record and the scripted answer, and calls() returns a copy of
 * the record.
 */
#include "platform/fake/desktop_shell.hpp"

#include "core/files.hpp"

namespace marbloft {

Result<> RecordingDesktopShell::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"open_url", url});
    return {};
}

Result<> RecordingDesktopShell::reveal_file(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"reveal_file", path_text(file)});
    return {};
}

Result<> RecordingDesktopShell::open_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"open_folder", path_text(folder)});
    return {};
}

Result<> RecordingDesktopShell::open_file(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"open_file", path_text(file)});
    return {};
}

// A box with just an Ok button answers Ok whatever was scripted. Other boxes get `answer_`, which
// is No at first and stays in force until answer_with() changes it.
MessageAnswer RecordingDesktopShell::message_box(const std::string& text, MessageIcon, MessageButtons buttons,
                                                 bool) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"message_box", text});
    return buttons == MessageButtons::Ok ? MessageAnswer::Ok : answer_;
}

void RecordingDesktopShell::answer_with(MessageAnswer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

std::vector<RecordingDesktopShell::Call> RecordingDesktopShell::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace marbloft
