/*
 * Collects log records from all loggers in one shared sink and writes them to daily files on a
 * background thread. A record is formatted and dated on the logging thread, queued under
 * `queue_mutex_`, and taken in batches by `write_loop`, which changes files when the date changes.
 * `init` sets the level filter and starts the writer; `shutdown` lets it drain the queue and joins
 * it. Loggers may be fetched before `init`, as they depend only on the registry.
 */
#include "core/log.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/base_sink.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <thread>

#include "core/files.hpp"

namespace marbloft::log {

namespace {

// The calendar fields of `when` in UTC.
std::tm utc_fields(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // `floor` rounds towards the past, so times before 1970 also get the right day and a
    // non-negative time of day.
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(when - day)};
    std::tm tm{};
    // `tm` counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2; the
    // formatting code adds both back.
    tm.tm_year = static_cast<int>(date.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    tm.tm_hour = static_cast<int>(time.hours().count());
    tm.tm_min = static_cast<int>(time.minutes().count());
    tm.tm_sec = static_cast<int>(time.seconds().count());
    return tm;
}

std::string utc_date(std::chrono::system_clock::time_point when) {
    const std::tm tm = utc_fields(when);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// `date` comes from the record's own time, so a record made just before midnight and written after
// it still lands in its own day's file.
struct Line {
    std::string date;
    std::string text;
};

// Formats records on the caller's thread and hands them to one writer thread, so logging
// never waits for the disk. Before init() (and after shutdown()) records are dropped.
class QueueSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    Result<> start(const std::filesystem::path& dir, FileOpener open_file) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return fail(ec.message());
        std::lock_guard lock(queue_mutex_);
        // A second start while the writer runs succeeds and changes nothing: the first directory
        // and opener stay in use.
        if (writer_.joinable()) return {};
        dir_ = dir;
        open_file_ = std::move(open_file);
        stopping_ = false;
        // The writer reads `dir_` and `open_file_` without the lock, so they must be set before it
        // starts and left alone while it runs.
        writer_ = std::thread([this] { write_loop(); });
        return {};
    }

    void stop() {
        {
            std::lock_guard lock(queue_mutex_);
            if (!writer_.joinable()) return;
            stopping_ = true;
        }
        cv_.notify_all();
        // Joined with the lock released, because the writer needs `queue_mutex_` to drain the
        // queue.
        writer_.join();
    }

    ~QueueSink() override { stop(); }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string message(msg.payload.data(), msg.payload.size());
        std::string target(msg.logger_name.data(), msg.logger_name.size());
        Line line{utc_date(msg.time), format_record(msg.time, msg.level, target, message)};
        {
            std::lock_guard lock(queue_mutex_);
            // A joinable writer is what marks the sink as started. When 100000 records are
            // waiting, the new one is dropped instead of blocking the caller.
            if (!writer_.joinable() || queue_.size() >= kMaxQueued) return;
            queue_.push_back(std::move(line));
        }
        cv_.notify_one();
    }
    // Flushing a logger does not wait for the disk; the writer flushes after each batch.
    void flush_() override {}

  private:
    static constexpr std::size_t kMaxQueued = 100000;

    void write_loop() {
        std::FILE* file = nullptr;
        std::string open_date;
        for (;;) {
            std::deque<Line> batch;
            {
                std::unique_lock lock(queue_mutex_);
                cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                // Swapping empties the queue in one step, so callers are not held up while the
                // batch is written.
                batch.swap(queue_);
                // Stops only once the queue is empty, so records queued before `stop` are still
                // written.
                if (batch.empty() && stopping_) break;
            }
            for (const auto& line : batch) {
                // After a failed open `file` is null, so the next line tries again; lines are
                // skipped until an open succeeds.
                if (!file || line.date != open_date) {
                    if (file) std::fclose(file);
                    open_date = line.date;
                    file = open_file_(dir_ / ("marbloft.log." + open_date));
                }
                if (file) std::fwrite(line.text.data(), 1, line.text.size(), file);
            }
            if (file) std::fflush(file);
        }
        if (file) std::fclose(file);
    }

    std::mutex queue_mutex_;
    std::condition_variable cv_;
    std::deque<Line> queue_;
    bool stopping_ = false;
    std::thread writer_;
    std::filesystem::path dir_;
    FileOpener open_file_;
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<QueueSink> sink = std::make_shared<QueueSink>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    // The sink is therefore not destroyed at exit either, so `shutdown` is what gets the last
    // records written.
    static auto* r = new Registry();  // never destroyed: loggers may be used during exit
    return *r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    auto& r = registry();
    // Held through creation, so two threads asking for a new target share one logger; spdlog
    // refuses a second one of the same name.
    std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(target, r.sink);
    spdlog::initialize_logger(logger);  // applies the level filter from SPDLOG_LEVEL
    r.loggers.emplace(target, logger);
    return logger;
}

Result<> init(const std::filesystem::path& logs_dir, FileOpener open_file) {
    // Loggers are registered with spdlog as they are made, so both calls reach them too.
    spdlog::set_level(spdlog::level::info);
    // Has to follow `set_level`, which would otherwise overwrite the levels from the environment.
    spdlog::cfg::load_env_levels();
    return registry().sink->start(logs_dir, std::move(open_file));
}

void shutdown() {
    registry().sink->stop();
}

std::string file_name_for(std::chrono::system_clock::time_point when) {
    return "marbloft.log." + utc_date(when);
}

std::string format_record(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                          std::string_view target, std::string_view message) {
    using namespace std::chrono;
    const std::tm tm = utc_fields(when);
    auto micros = duration_cast<microseconds>(when.time_since_epoch()).count() % 1000000;
    // The remainder is negative before 1970: -1 microsecond becomes 999999, matching the seconds
    // rounded down to 59.
    if (micros < 0) micros += 1000000;
    // Indexed by spdlog's level number, so the order matters; `err` and `critical` both print as
    // ERROR.
    static constexpr const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "ERROR", "OFF"};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {:>5} {}: {}\n", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros, names[level],
                       target, message);
}

}  // namespace marbloft::log
