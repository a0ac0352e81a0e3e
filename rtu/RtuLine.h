#pragma once
// The serial line's words, as the window, the settings, the serial component,
// the simulator, the emulated board and the board's firmware all use them:
// parity, the baud rates, the port numbers, the bits of a character, the
// silence that ends a frame and the length of a request. Freestanding: C++11,
// the C headers only, no inline variables (the board's compiler reads it too).

#include <stddef.h>
#include <stdint.h>

// The numbers are the ones the settings file stores: 0 None .. 4 Space.
enum class Parity : uint8_t { none = 0, odd = 1, even = 2, mark = 3, space = 4 };
constexpr int highestParity = static_cast<int>(Parity::space);

// The baud rates offered, lowest first.
constexpr int32_t lineBauds[] = {150,  300,   600,   1200,  2400,  4800,
                                 9600, 19200, 38400, 57600, 115200};
constexpr size_t lineBaudCount = sizeof lineBauds / sizeof lineBauds[0];

// Port numbers run from "COM" 1 to this.
constexpr int highestPortNumber = 64;

// Where a POSIX host gives port n its device: the entry "com" n (a link, or a
// device node) in the port folder, which is "ports" beside a portable copy's
// executable and in the user's settings folder of an installed one.
constexpr char portFolderName[] = "ports";
constexpr char portEntryPrefix[] = "com";

// Start bit, eight data bits, parity bit if any, stop bits: 10 for 8N1, 11 for 8E1.
constexpr uint8_t rtuCharacterBits(bool parity, uint8_t stopBits = 1) {
    return static_cast<uint8_t>(1 + 8 + (parity ? 1 : 0) + stopBits);
}

constexpr uint8_t rtuCharacterBits(Parity parity) {
    return rtuCharacterBits(parity != Parity::none);
}

// The time a line needs to carry bytes, rounded up: an answer must never
// leave before its last bit could have. In 64 bits, for the host alone.
constexpr uint64_t lineMicros(uint32_t baud, uint8_t characterBits, uint64_t bytes) {
    return (bytes * characterBits * 1000000ULL + baud - 1) / baud;
}

// The quiet time that ends a frame: 3.5 character times, rounded up, and a
// fixed 1750 us above 19200 baud, where 3.5 characters would be too short to
// tell apart from the jitter of the sending side.
constexpr uint32_t frameSilenceMicros(uint32_t baud, uint8_t characterBits) {
    // In half bits, in 32 bits: the board has no 64-bit division to spare.
    return baud > 19200 ? 1750 : (7UL * characterBits * 1000000UL + 2UL * baud - 1) / (2UL * baud);
}

// A read of holding registers and a write of a single register: unit,
// function, two words, CRC.
constexpr size_t rtuRequestLength = 8;
