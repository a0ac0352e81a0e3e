#include "arduino/line/StopSignals.h"

#include <initializer_list>

volatile std::sig_atomic_t stopRequested = 0;

namespace {

void requestStop(int) {
    stopRequested = 1;
}

} // namespace

sigset_t catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
        sigaddset(&stops, sig);
    }
    std::signal(SIGPIPE, SIG_IGN); // a closed stdout must not kill us before the link is gone
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &stops, &waitMask);
    return waitMask;
}
