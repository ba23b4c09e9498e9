// `marbloft record`: a recording made from the terminal through the capture commands.
#pragma once

#include <string>
#include <vector>

namespace marbloft {

int run_record(const std::vector<std::string>& args);

}  // namespace marbloft
