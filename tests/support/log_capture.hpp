// Collects the records of one logger as "<level> <message>" lines while the object lives.
#pragma once

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace marbloft::testing {

class LogCapture {
  public:
    explicit LogCapture(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
        // One "\n" at the end of each record, on Windows too (where the default is "\r\n").
        sink_->set_formatter(
            std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::local, "\n"));
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() { std::erase(logger_->sinks(), sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(text_.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

  private:
    std::shared_ptr<spdlog::logger> logger_;
    std::ostringstream text_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace marbloft::testing
