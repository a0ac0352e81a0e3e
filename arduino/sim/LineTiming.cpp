#include "arduino/sim/LineTiming.h"

#include <algorithm>

using std::chrono::microseconds;

microseconds lineTime(int baud, Parity parity, std::size_t bytes) {
    // Rounded up: an answer must never leave before its last bit could have.
    const long long bits = static_cast<long long>(bytes) * rtuCharacterBits(parity);
    return microseconds((bits * 1'000'000 + baud - 1) / baud);
}

microseconds frameSilence(int baud, Parity parity) {
    return microseconds(
        frameSilenceMicros(static_cast<std::uint32_t>(baud), rtuCharacterBits(parity)));
}

microseconds PacedLine::answerDone(microseconds arrival, std::size_t requestBytes,
                                   std::size_t answerBytes) {
    const microseconds requestIn = arrival + lineTime(baud_, parity_, requestBytes);
    busyUntil_ = std::max(busyUntil_, requestIn) + lineTime(baud_, parity_, answerBytes);
    return busyUntil_;
}
