#include "platform/process.hpp"

#include <thread>

namespace marbloft {

std::string PipeReader::read_to_end() {
    std::string out;
    char buf[65536];
    while (std::size_t n = read(buf, sizeof buf)) out.append(buf, n);
    return out;
}

Process::Process(Process&& other) noexcept {
    *this = std::move(other);
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        handle_ = std::exchange(other.handle_, -1);
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        detached_ = other.detached_;
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    }
    return *this;
}

Process::~Process() {
    release();
}

void Process::close_input() {
    if (in_) in_->close();
}

Result<ProcessOutput> run_captured(ProcessOptions options) {
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    auto child = MB_TRY(Process::spawn(options));
    // Nothing here writes to an input pipe: closed at once, so a child reading its input to the
    // end finishes instead of waiting forever.
    child.close_input();
    ProcessOutput result;
    std::thread err_reader([&] { result.err = child.errors()->read_to_end(); });
    result.out = child.output()->read_to_end();
    err_reader.join();
    result.exit_code = MB_TRY(child.wait());
    return result;
}

}  // namespace marbloft
