/*
 * Gives each input its fixed value when the options hold one, otherwise its pattern's value at the
 * emulated time.
 */
#include "arduino/board/World.h"

#include "arduino/world/InputPatterns.h"

#include <chrono>
#include <cmath>

namespace {

constexpr double supplyMillivolts = 5000.0;

constexpr double inSeconds(std::chrono::milliseconds span) {
    return std::chrono::duration<double>(span).count();
}

} // namespace

std::uint8_t World::diLevels(double seconds) const {
    if (diLevels_)
        return static_cast<std::uint8_t>(*diLevels_);
    // Whole diStep periods elapsed pick the walking bit's step.
    const auto steps = static_cast<long long>(seconds / inSeconds(inputPatterns::diStep));
    return static_cast<std::uint8_t>(inputPatterns::walkingBit(steps));
}

std::uint32_t World::millivolts(int channel, double seconds) const {
    if (const auto volts = volts_[static_cast<std::size_t>(channel)])
        return static_cast<std::uint32_t>(std::lround(*volts * 1000.0));
    const double turns = seconds / inSeconds(inputPatterns::sinePeriod);
    // Fractional periods elapsed and the 5000 mV supply go to the sine.
    return static_cast<std::uint32_t>(inputPatterns::sineLevel(channel, turns, supplyMillivolts));
}
