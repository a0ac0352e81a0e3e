/*
 * Turns opens and closes of the line's device, seen through a nonblocking inotify watch, into DTR
 * edges. The caller waits on fd() and then calls takeDtrRise, which drains the queued events. Each
 * open counts one open description and raises DTR. Each close counts one down, and drops DTR once
 * none is left open and the line's termios has HUPCL set.
 */
#include "arduino/board/AutoReset.h"

#include <cerrno>
#include <sys/inotify.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

AutoReset::AutoReset(const SerialLine& line)
    : line_(line), inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (inotify_ < 0)
        throw std::system_error(errno, std::generic_category(), "inotify");
    if (inotify_add_watch(inotify_, line.devicePath().c_str(), IN_OPEN | IN_CLOSE) < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(inotify_);
        throw std::system_error(error, std::generic_category(), "watching " + line.devicePath());
    }
}

AutoReset::~AutoReset() {
    close(inotify_);
}

bool AutoReset::takeDtrRise() {
    bool rose = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(inotify_, buffer, sizeof buffer);
        // The descriptor is nonblocking, so an empty queue ends the loop with -1 instead of
        // waiting.
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN)
                opened(rose);
            if (event->mask & IN_CLOSE)
                closed();
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return rose;
}

void AutoReset::opened(bool& rose) {
    ++openFiles_;
    // Stays true once any open in the batch has found DTR low.
    rose = rose || !dtrHigh_;
    dtrHigh_ = true;
}

// The far end's termios is the master side's to read too.
void AutoReset::closed() {
    if (openFiles_ > 0)
        --openFiles_;
    termios tio{};
    if (openFiles_ == 0 && tcgetattr(line_.fd(), &tio) == 0 && (tio.c_cflag & HUPCL))
        dtrHigh_ = false;
}
