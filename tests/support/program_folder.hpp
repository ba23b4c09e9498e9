// The built program copied into a folder of its own (with or without bin/ffmpeg beside it) and
// run from a working folder, as a user runs it from a terminal.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace marbloft::testing {

struct ProgramFolder {
    TempDir dir;
    std::filesystem::path app = dir / "app";
    std::filesystem::path work = dir / "work";

    explicit ProgramFolder(bool with_ffmpeg = true) {
        std::filesystem::create_directories(app / "bin");
        std::filesystem::create_directories(work);
        std::filesystem::copy_file(testing::built_program(), program());
        if (with_ffmpeg) place_test_ffmpeg(app);
    }

    std::filesystem::path program() const { return app / executable_file_name("marbloft"); }

    // Runs the program to its end; `env` changes its environment. Lines end in "\n" on every
    // system.
    ProcessOutput run(std::vector<std::string> args,
                      std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const {
        ProcessOptions o;
        o.program = program();
        o.args = std::move(args);
        o.cwd = work;
        o.out = Stdio::Pipe;
        o.err = Stdio::Pipe;
        o.env = std::move(env);
        auto out = run_captured(o);
        EXPECT_TRUE(out) << out.error().to_string();
        if (!out) return ProcessOutput{-1, "", ""};
        for (std::string* text : {&out->out, &out->err}) std::erase(*text, '\r');
        return *out;
    }
};

}  // namespace marbloft::testing
