// One export or review render: the checks every format shares, then the format's encoder.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "encode/request.hpp"

namespace marbloft {

// Runs `job` with the FFmpeg at `ffmpeg`, writing its output file.
Result<> run_encode_job(const std::filesystem::path& ffmpeg, const EncodeJob& job);

}  // namespace marbloft
