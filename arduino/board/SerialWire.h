#pragma once
// One direction of a serial line as the wire carries it: characters a sender
// puts on it at its bit time, read by a receiver at its own. A receiver
// finds a start bit by its falling edge, samples each bit in its middle and
// checks the first stop bit only, so a sender too fast or too slow for it
// gives other bytes, framing errors, characters lost or made of two, as on a
// real line. Times are in cycles of the board's clock.

#include <cstdint>
#include <deque>
#include <vector>

// The bits of a character after its start bit.
struct CharacterShape {
    int dataBits = 8;
    bool parity = false; // a parity bit after the data
    bool oddParity = false;
    int stopBits = 1;

    bool operator==(const CharacterShape&) const = default;

    int bitCount() const { return 1 + dataBits + (parity ? 1 : 0) + stopBits; }
    // Where the first stop bit is, counting the start bit as 0.
    int firstStopBit() const { return 1 + dataBits + (parity ? 1 : 0); }
};

struct ReadCharacter {
    std::uint8_t byte;
    bool framingError; // the stop bit was low
};

class SerialWire {
public:
    // A character whose start bit begins at start, each bit bitCycles long.
    // Characters come in order and never overlap.
    void send(std::uint8_t byte, double start, double bitCycles, const CharacterShape& shape);

    // The characters a receiver at bitCycles has read by now, each once; it
    // reads the bits of shape (data bits first, least significant first).
    std::vector<ReadCharacter> readUntil(double now, double bitCycles, const CharacterShape& shape);

    // When the last character sent has its last stop bit out; 0 before any.
    double freeAt() const { return freeAt_; }

private:
    struct Sent {
        std::uint8_t byte;
        double start;
        double bitCycles;
        CharacterShape shape;

        double end() const { return start + bitCycles * bitCount(); }
        int bitCount() const { return shape.bitCount(); }
        int level(int bit) const;
    };

    int levelAt(double t) const;
    // The first fall of the line from high to low at or after from, before until; or -1.
    double firstFall(double from, double until) const;

    std::deque<Sent> sent_;
    double huntFrom_ = 0; // the receiver looks for a start bit from here on
    double freeAt_ = 0;
};
