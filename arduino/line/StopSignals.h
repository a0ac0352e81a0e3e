#pragma once
// How the simulator and the emulated board end: SIGINT, SIGTERM or SIGHUP ask
// them to stop, so they can remove their port link first.

#include <csignal>

// Set once a stop signal has come.
extern volatile std::sig_atomic_t stopRequested;

// The stop signals are held back except while waiting in ppoll, so one that
// arrives at any other moment is still seen before the next wait. Returns the
// mask to wait with. A closed stdout no longer kills the process (SIGPIPE).
sigset_t catchStopSignals();
