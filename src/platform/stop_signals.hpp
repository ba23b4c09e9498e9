// SIGINT and SIGTERM as a wake-up of one waiting thread. A handler writes to a pipe, so the
// signals work whichever thread they reach (libraries start threads of their own before main,
// with the signals unblocked, so blocking them and calling sigwait is not enough).
#pragma once

namespace marbloft {

class StopSignals {
  public:
    // Installs the handlers for the lifetime of the object (one at a time).
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Blocks until a stop signal arrives (true) or wake() is called (false).
    bool wait();
    // As wait(), but gives up after the given number of milliseconds (false).
    bool wait_for(int milliseconds);
    void wake();
};

}  // namespace marbloft
