// What the program asks of the desktop: open a web address, show a file or folder in the file
// manager, and message boxes.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace marbloft {

enum class MessageIcon { Information, Warning };
enum class MessageButtons { Ok, YesNo };  // with YesNo, No is the default button
enum class MessageAnswer { Ok, Yes, No };

class DesktopShell {
  public:
    virtual ~DesktopShell() = default;
    // Opens an http(s) address in the default browser; does not wait for it.
    virtual Result<> open_url(const std::string& url) = 0;
    // Shows the file manager with `file` selected; does not wait.
    virtual Result<> reveal_file(const std::filesystem::path& file) = 0;
    // Opens a folder in the file manager; does not wait.
    virtual Result<> open_folder(const std::filesystem::path& folder) = 0;
    // Opens a file with its default application; does not wait.
    virtual Result<> open_file(const std::filesystem::path& file) = 0;
    // Caption "Marbloft" is implied. `owned_by_main` places the box over the main window.
    virtual MessageAnswer message_box(const std::string& text, MessageIcon icon, MessageButtons buttons,
                                      bool owned_by_main = false) = 0;
};

}  // namespace marbloft
