// Ctrl+C, Ctrl+Break and the console closing as a wake-up of one waiting thread. The system runs
// the console handler on a thread of its own; it only sets an event.
#include "platform/stop_signals.hpp"

#include <atomic>

#include "stop_event.hpp"
#include "win32.hpp"

namespace marbloft {

namespace {

HANDLE g_stop = nullptr;  // a stop arrived
HANDLE g_wake = nullptr;  // wake() was called
std::atomic<HANDLE> g_live_stop{nullptr};

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (HANDLE stop = g_live_stop.load()) {
                ::SetEvent(stop);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

bool signal_live_stop() {
    HANDLE stop = g_live_stop.load();
    if (!stop) return false;
    ::SetEvent(stop);
    return true;
}

StopSignals::StopSignals() {
    g_stop = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_live_stop.store(g_stop);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    g_live_stop.store(nullptr);
    for (HANDLE* h : {&g_stop, &g_wake}) {
        if (*h) ::CloseHandle(*h);
        *h = nullptr;
    }
}

bool StopSignals::wait() {
    const HANDLE both[2] = {g_stop, g_wake};
    return ::WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0;
}

bool StopSignals::wait_for(int milliseconds) {
    const HANDLE both[2] = {g_stop, g_wake};
    const DWORD timeout = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    return ::WaitForMultipleObjects(2, both, FALSE, timeout) == WAIT_OBJECT_0;
}

void StopSignals::wake() {
    if (g_wake) ::SetEvent(g_wake);
}

}  // namespace marbloft
