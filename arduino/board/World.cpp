#include "arduino/board/World.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double diStepSeconds = 1.0;
constexpr double sinePeriodSeconds = 10.0;
constexpr double supplyMillivolts = 5000.0;

} // namespace

std::uint8_t World::diLevels(double seconds) const {
    if (diLevels_)
        return static_cast<std::uint8_t>(*diLevels_);
    const auto step = static_cast<long long>(seconds / diStepSeconds);
    return static_cast<std::uint8_t>(1u << (step % 4));
}

std::uint32_t World::millivolts(int channel, double seconds) const {
    if (const auto volts = volts_[static_cast<std::size_t>(channel)])
        return static_cast<std::uint32_t>(std::lround(*volts * 1000.0));
    // A1 runs a quarter period behind A0, so the two are told apart at a glance.
    const double turns = seconds / sinePeriodSeconds - 0.25 * channel;
    const double half = supplyMillivolts / 2.0;
    return static_cast<std::uint32_t>(
        std::lround(half + half * std::sin(2.0 * std::numbers::pi * turns)));
}
