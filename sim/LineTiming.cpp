/*
 * Converts bytes on a serial line into time: characters of 10 or 11 bits, the silence that ends a
 * frame, and when a paced answer has finished leaving.
 */
#include "LineTiming.h"

#include <algorithm>

using std::chrono::microseconds;

int bitsPerCharacter(Parity parity) {
    return parity == Parity::none ? 10 : 11;
}

microseconds lineTime(int baud, Parity parity, std::size_t bytes) {
    // Rounded up: an answer must never leave before its last bit could have.
    const long long bits = static_cast<long long>(bytes) * bitsPerCharacter(parity);
    // At 9600 baud without parity, 8 bytes are 80 bits: (80 000 000 + 9599) / 9600 = 8334 µs.
    return microseconds((bits * 1'000'000 + baud - 1) / baud);
}

microseconds frameSilence(int baud, Parity parity) {
    if (baud > 19200)
        return microseconds(1750);
    const long long halfBits = 7LL * bitsPerCharacter(parity); // 3.5 characters, in half bits
    // At 9600 baud with parity there are 77 half bits: (77 000 000 + 19199) / 19200 = 4011 µs.
    return microseconds((halfBits * 1'000'000 + 2LL * baud - 1) / (2LL * baud));
}

microseconds PacedLine::answerDone(microseconds arrival, std::size_t requestBytes,
                                   std::size_t answerBytes) {
    const microseconds requestIn = arrival + lineTime(baud_, parity_, requestBytes);
    // A new answer starts leaving only once its request has fully arrived and the previous answer
    // has gone.
    busyUntil_ = std::max(busyUntil_, requestIn) + lineTime(baud_, parity_, answerBytes);
    return busyUntil_;
}
