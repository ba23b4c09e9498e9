// The desktop's clipboard: what the program offers there for other programs to paste.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace marbloft {

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Offers `file` as a list of one file (for file managers) and, when `image_type` is not
    // empty ("image/gif"), its bytes as that image (for chat programs and image editors). The
    // offer stays until something else is copied or the program ends.
    virtual Result<> copy_file(const std::filesystem::path& file, const std::string& image_type) = 0;
};

}  // namespace marbloft
