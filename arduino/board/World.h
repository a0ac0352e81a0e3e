#pragma once
// What the board's inputs see: levels on pins 2..5 and voltages on A0 and A1,
// each fixed or following a pattern over the emulated time.

#include "arduino/board/BoardOptions.h"

#include <array>
#include <cstdint>
#include <optional>

class World {
public:
    explicit World(const BoardOptions& options)
        : diLevels_(options.diLevels), volts_(options.volts) {}

    // Pins 2..5 as bits 0..3.
    std::uint8_t diLevels(double seconds) const;
    // The voltage on A0 (channel 0) or A1 (channel 1), in millivolts.
    std::uint32_t millivolts(int channel, double seconds) const;

private:
    std::optional<int> diLevels_;
    std::array<std::optional<double>, 2> volts_;
};
