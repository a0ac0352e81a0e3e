/*
 * Wraps the line arithmetic of rtu/RtuLine.h in chrono microseconds and keeps PacedLine's clock,
 * which answerDone pushes forward so that answers queue one behind another.
 */
#include "arduino/sim/LineTiming.h"

#include <algorithm>

using std::chrono::microseconds;

microseconds lineTime(int baud, Parity parity, std::size_t bytes) {
    return microseconds(
        lineMicros(static_cast<std::uint32_t>(baud), rtuCharacterBits(parity), bytes));
}

microseconds frameSilence(int baud, Parity parity) {
    return microseconds(
        frameSilenceMicros(static_cast<std::uint32_t>(baud), rtuCharacterBits(parity)));
}

microseconds PacedLine::answerDone(microseconds arrival, std::size_t requestBytes,
                                   std::size_t answerBytes) {
    const microseconds requestIn = arrival + lineTime(baud_, parity_, requestBytes);
    // An answer starts at the later of its request's end plus the silence and the previous
    // answer's end, so close requests wait in turn.
    busyUntil_ = std::max(busyUntil_, requestIn + silence_) + lineTime(baud_, parity_, answerBytes);
    return busyUntil_;
}
