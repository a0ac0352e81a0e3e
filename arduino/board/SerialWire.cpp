/*
 * Keeps the characters a sender put on the line and replays their levels to a receiver hunting
 * falling edges at its own bit time.
 */
#include "arduino/board/SerialWire.h"

#include <bit>
#include <cmath>

// Bit 0 is the start bit, then data least significant first, then parity; later bits are high stop
// bits.
int SerialWire::Sent::level(int bit) const {
    if (bit == 0)
        return 0;
    if (bit <= shape.dataBits)
        return (byte >> (bit - 1)) & 1;
    if (bit < shape.firstStopBit()) {
        const int mask = (1 << shape.dataBits) - 1;
        // Even parity makes the ones even: byte 0x03 gives 0, odd parity 1.
        const int ones = std::popcount(static_cast<unsigned>(byte & mask)) & 1;
        return shape.oddParity ? ones ^ 1 : ones;
    }
    return 1;
}

void SerialWire::send(std::uint8_t byte, double start, double bitCycles,
                      const CharacterShape& shape) {
    sent_.push_back({byte, start, bitCycles, shape});
    freeAt_ = sent_.back().end();
}

int SerialWire::levelAt(double t) const {
    for (const Sent& character : sent_) {
        // Characters are in order, so a time before this start lies in an idle gap.
        if (t < character.start)
            return 1;
        if (t < character.end())
            return character.level(static_cast<int>((t - character.start) / character.bitCycles));
    }
    return 1; // idle
}

double SerialWire::firstFall(double from, double until) const {
    for (const Sent& character : sent_) {
        if (character.end() <= from)
            continue;
        // Every start bit is a fall: a stop bit or the idle line comes before it.
        for (int bit = 0; bit < character.bitCount(); ++bit) {
            const double at = character.start + bit * character.bitCycles;
            if (at >= until)
                return -1;
            // Inside a character, a high bit followed by a low one also falls, as a receiver would
            // see it.
            const bool falls =
                bit == 0 || (character.level(bit - 1) == 1 && character.level(bit) == 0);
            if (falls && at >= from)
                return at;
        }
    }
    return -1;
}

std::vector<ReadCharacter> SerialWire::readUntil(double now, double bitCycles,
                                                 const CharacterShape& shape) {
    std::vector<ReadCharacter> read;
    for (;;) {
        const double edge = firstFall(huntFrom_, now);
        if (edge < 0) {
            // No start bit so far; none can begin before now.
            huntFrom_ = std::fmax(huntFrom_, now);
            break;
        }
        const auto sample = [&](int bit) { return levelAt(edge + (bit + 0.5) * bitCycles); };
        const double stopSample = edge + (shape.firstStopBit() + 0.5) * bitCycles;
        // At 9600 baud a bit is about 1666.7 cycles, so for 8N1 the stop bit is sampled about
        // 15833 cycles after the edge.
        if (stopSample > now) {
            huntFrom_ = edge;
            break; // the rest of it is still to come
        }
        if (sample(0) != 0) {
            huntFrom_ = edge + 0.5 * bitCycles; // a glitch, not a start bit
            continue;
        }
        int byte = 0;
        for (int bit = 0; bit < shape.dataBits; ++bit)
            byte |= sample(1 + bit) << bit;
        read.push_back({static_cast<std::uint8_t>(byte), sample(shape.firstStopBit()) == 0});
        // Hunting resumes mid-stop-bit, so a mismatched sender's later bits can start a new
        // character.
        huntFrom_ = stopSample;
    }
    // Nothing before huntFrom_ is looked at again, so characters ended by then are dropped.
    while (!sent_.empty() && sent_.front().end() <= huntFrom_)
        sent_.pop_front();
    return read;
}
