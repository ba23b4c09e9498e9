/*
 * Turns SIGINT and SIGTERM into bytes on a pipe, so that an ordinary thread can wait for a stop
 * request. The signal handler writes "s" and wake writes "w"; wait takes one byte and returns true
 * for "s" alone. The pipe is global because a handler receives no user pointer, so instances would
 * share it.
 */
#include "platform/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace marbloft {

namespace {

int g_pipe[2] = {-1, -1};

void on_signal(int) {
    // The write may change errno, which the interrupted code might be about to read.
    const int saved = errno;
    (void)!::write(g_pipe[1], "s", 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

StopSignals::~StopSignals() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    for (int& fd : g_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

bool StopSignals::wait() {
    char c = 0;
    ssize_t n = 0;
    do {
        n = ::read(g_pipe[0], &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 && c == 's';
}

bool StopSignals::wait_for(int milliseconds) {
    pollfd ready{g_pipe[0], POLLIN, 0};
    int n = 0;
    do {
        n = ::poll(&ready, 1, milliseconds);
    } while (n < 0 && errno == EINTR);
    return n > 0 && wait();
}

void StopSignals::wake() {
    (void)!::write(g_pipe[1], "w", 1);
}

}  // namespace marbloft
