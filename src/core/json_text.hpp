// JSON written out for people and peers. A string that is not valid UTF-8 (a file name read from
// disk, say) has its invalid bytes replaced instead of failing the whole answer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace marbloft {

template <typename J>
std::string json_text(const J& value, int indent = -1) {
    return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

}  // namespace marbloft
