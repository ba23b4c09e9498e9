// Stand-ins for the programs the tests start (FFmpeg above all): copies of one small program
// (support/stand_in_program.cpp) that do the steps written beside them, the same on every system.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "support/test_support.hpp"

namespace marbloft::testing {

// A step: its word and fields, as stand_in_program.cpp reads them.
struct StandInStep {
    std::vector<std::string> fields;
};

namespace step {
inline StandInStep out(std::string text) {
    return {{"out", std::move(text)}};
}
inline StandInStep err(std::string text) {
    return {{"err", std::move(text)}};
}
inline StandInStep zeros(std::size_t count) {
    return {{"zeros", std::to_string(count)}};
}
inline StandInStep append(const std::filesystem::path& file, std::string text) {
    return {{"append", file.string(), std::move(text)}};
}
inline StandInStep args(const std::filesystem::path& file) {
    return {{"args", file.string()}};
}
inline StandInStep fill_args(std::string suffix, std::string text) {
    return {{"fill-args", std::move(suffix), std::move(text)}};
}
inline StandInStep sleep_ms(int ms) {
    return {{"sleep", std::to_string(ms)}};
}
inline StandInStep run(const std::filesystem::path& program) {
    return {{"run", program.string()}};
}
inline StandInStep exit_with(int code) {
    return {{"exit", std::to_string(code)}};
}
inline StandInStep if_arg(std::string text, StandInStep then) {
    then.fields.insert(then.fields.begin(), {"if-arg", std::move(text)});
    return then;
}
// An encoder's pass 1 and 2 (see encoder() in the stand-in program).
inline StandInStep encoder(const std::filesystem::path& log, int per, int fixed, int floor = 0,
                           int width = 0) {
    return {{"encoder", log.string(), std::to_string(per), std::to_string(fixed), std::to_string(floor),
             std::to_string(width)}};
}
}  // namespace step

// Places a stand-in doing `steps` at `path` (with the system's extension for programs where the
// name has none) and returns where it is.
inline std::filesystem::path write_program(std::filesystem::path path,
                                           const std::vector<StandInStep>& steps) {
    if (!path.has_extension()) path.replace_filename(executable_file_name(path.filename().string()));
    std::string text;
    for (const auto& s : steps) {
        for (const auto& field : s.fields) {
            if (!text.empty() && text.back() != '\n') text += ' ';
            if (field.empty()) text += "\\e";
            for (unsigned char c : field) {
                if (c == '\\')
                    text += "\\\\";
                else if (c == ' ')
                    text += "\\s";
                else if (c == '\n')
                    text += "\\n";
                else if (c < 0x21 || c > 0x7e)
                    text += fmt::format("\\x{:02x}", c);
                else
                    text += static_cast<char>(c);
            }
        }
        text += '\n';
    }
    write_text(std::filesystem::path(path).replace_extension(".steps"), text);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(stand_in_program(), path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

}  // namespace marbloft::testing
