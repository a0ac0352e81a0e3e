/*
 * Waits once on the slave's line, and on an optional extra descriptor, with ppoll under the
 * caller's signal mask, and turns what it finds into callbacks. farEndAbsentSince_ is the shared
 * state: loseFarEnd sets it, which takes the line out of the poll set and caps each timeout at the
 * recheck pause. waitOnce clears it once that pause has passed, and so does farEndOpened.
 */
#include "arduino/line/FarEndWait.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <system_error>
#include <unistd.h>
#include <utility>

using namespace std::chrono;

namespace {

// The pause before a hung-up line is polled again: 20 ms.
constexpr microseconds farEndRecheck{20000};

} // namespace

std::optional<FarEndWait::Clock::time_point>
FarEndWait::deadline(std::optional<Clock::time_point> until) const {
    if (!farEndAbsentSince_)
        return until;
    // While the far end is gone, the wait ends by the recheck time at the latest: absent since t
    // with until at t+50 ms gives t+20 ms.
    const Clock::time_point recheck = *farEndAbsentSince_ + farEndRecheck;
    return until ? std::min(*until, recheck) : recheck;
}

void FarEndWait::waitOnce(std::optional<Clock::time_point> until, const Bytes& onBytes,
                          const Gone& onGone) {
    // poll passes over a negative descriptor.
    pollfd pfds[2] = {{farEndAbsentSince_ ? -1 : line_.fd(), POLLIN, 0}, {otherFd_, POLLIN, 0}};
    timespec timeout{};
    const auto end = deadline(until);
    if (end) {
        // A deadline already past gives a zero timeout, so ppoll only looks and returns.
        const auto wait = std::max(duration_cast<nanoseconds>(*end - Clock::now()), nanoseconds(0));
        timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
    }
    const int ready = ppoll(pfds, 2, end ? &timeout : nullptr, &waitMask_);
    // EINTR means a stop signal got through waitMask_ during the wait; it returns normally, so the
    // caller can see stopRequested.
    if (ready < 0 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "waiting for the line");
    // Cleared after the wait, so the next call polls the line again once the pause is over.
    if (farEndAbsentSince_ && Clock::now() >= *farEndAbsentSince_ + farEndRecheck)
        farEndAbsentSince_.reset();
    if (ready > 0 && pfds[1].revents)
        onOtherReady_();
    if (ready > 0 && pfds[0].revents)
        takeFromLine(pfds[0].revents, onBytes, onGone);
}

void FarEndWait::watchAlso(int fd, std::function<void()> onReady) {
    otherFd_ = fd;
    onOtherReady_ = std::move(onReady);
}

// A device that hangs up reports POLLIN with its hang-up, and then reads as
// the end of its data (0) or fails with EIO: either way its far end is lost.
void FarEndWait::takeFromLine(short revents, const Bytes& onBytes, const Gone& onGone) {
    if (revents & POLLIN) {
        std::uint8_t block[512];
        // The line is non-blocking, so EAGAIN only means nothing was there after all, and is not a
        // loss.
        const ssize_t n = read(line_.fd(), block, sizeof block);
        if (n > 0)
            onBytes(std::span<const std::uint8_t>(block, static_cast<std::size_t>(n)));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            loseFarEnd(onGone);
    } else if (revents & (POLLHUP | POLLERR)) {
        loseFarEnd(onGone);
    }
}

void FarEndWait::loseFarEnd(const Gone& onGone) {
    farEndAbsentSince_ = Clock::now();
    onGone();
}
