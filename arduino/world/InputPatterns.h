#pragma once
// The inputs a board on the bench would see, as the simulator and the
// emulated board both play them while nothing fixes them: a bit walking over
// pins 2..5 one step a second, and a sine over a 10 s period on A0, with A1 a
// quarter period behind. Each side keeps its own clock and scale; the pattern
// is this one.

#include <chrono>
#include <cmath>
#include <numbers>

namespace inputPatterns {

inline constexpr std::chrono::milliseconds diStep{1000};
inline constexpr std::chrono::milliseconds sinePeriod{10000};

// Pins 2..5 as bits 0..3 after steps steps: one pin high at a time.
constexpr unsigned walkingBit(long long steps) {
    return 1u << (steps % 4);
}

// The level on channel 0 (A0) or 1 (A1), from 0 to full, turns periods after
// the start.
inline long sineLevel(int channel, double turns, double full) {
    // A1 runs a quarter period behind A0, so the two are told apart at a glance.
    const double phase = turns - 0.25 * channel;
    const double half = full / 2.0;
    return std::lround(half + half * std::sin(2.0 * std::numbers::pi * phase));
}

} // namespace inputPatterns
