// A desktop that records what it was asked to do and answers message boxes from a script.
#pragma once

#include <mutex>
#include <vector>

#include "platform/desktop_shell.hpp"

namespace marbloft {

class RecordingDesktopShell final : public DesktopShell {
  public:
    struct Call {
        std::string what;  // "open_url", "reveal_file", "open_folder", "open_file", "message_box"
        std::string argument;
    };

    Result<> open_url(const std::string& url) override;
    Result<> reveal_file(const std::filesystem::path& file) override;
    Result<> open_folder(const std::filesystem::path& folder) override;
    Result<> open_file(const std::filesystem::path& file) override;
    MessageAnswer message_box(const std::string& text, MessageIcon icon, MessageButtons buttons,
                              bool owned_by_main) override;

    void answer_with(MessageAnswer answer);
    std::vector<Call> calls() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    MessageAnswer answer_ = MessageAnswer::No;
};

}  // namespace marbloft
