/*
 * Runs the board's slave core on a PC, with pins whose inputs follow time-driven patterns instead
 * of hardware. take hands each received byte to the core, with the core's clock taken from the
 * time since start, and returns each request served together with its answer. The simulated pins
 * are set to the same time first, so every input read during one call sees the same moment.
 */
#include "arduino/sim/ArduinoSlave.h"

#include "arduino/world/InputPatterns.h"

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// The core's clock: a free-running microsecond count, as micros() on the board.
std::uint32_t coreMicros(microseconds sinceStart) {
    // Truncation to 32 bits wraps after 2^32 µs, about 71.6 minutes, as micros() does on the
    // board.
    return static_cast<std::uint32_t>(sinceStart.count());
}

} // namespace

std::uint16_t walkingDiBits(milliseconds sinceStart) {
    // The walking bit moves on by one step each diStep of elapsed time.
    return static_cast<std::uint16_t>(
        inputPatterns::walkingBit(sinceStart / inputPatterns::diStep));
}

std::uint16_t analogueInput(int channel, milliseconds sinceStart) {
    using inputPatterns::sinePeriod;
    // turns is the fraction of the sine period elapsed: halfway through a period gives 0.5.
    const double turns = static_cast<double>((sinceStart % sinePeriod).count()) /
                         static_cast<double>(sinePeriod.count());
    return static_cast<std::uint16_t>(inputPatterns::sineLevel(channel, turns, analogueMaximum));
}

void SimulatedPins::setTime(microseconds sinceStart) {
    now_ = std::chrono::duration_cast<milliseconds>(sinceStart);
}

std::uint16_t SimulatedPins::readDiBits() {
    return walkingDiBits(now_);
}

std::uint16_t SimulatedPins::readAnalogue(std::uint8_t channel) {
    return analogueInput(channel, now_);
}

ArduinoSlave::ArduinoSlave(std::uint8_t unitId, std::uint16_t base, int baud, Parity parity)
    : core_(pins_, {unitId, base, static_cast<std::uint32_t>(baud), rtuCharacterBits(parity)}) {}

std::vector<Served> ArduinoSlave::take(std::span<const std::uint8_t> bytes, microseconds now) {
    pins_.setTime(now);
    std::vector<Served> served;
    std::uint8_t answer[slaveAnswerCapacity];
    for (std::uint8_t b : bytes) {
        keepRecent(b);
        const SlaveStep step = core_.takeByte(b, coreMicros(now), answer);
        // The request's bytes are the last requestLength bytes kept in recent_, since the core
        // keeps no copy of them.
        if (step.requestLength > 0)
            served.push_back(
                {std::vector<std::uint8_t>(recent_.end() - static_cast<long>(step.requestLength),
                                           recent_.end()),
                 std::vector<std::uint8_t>(answer, answer + step.answerLength)});
    }
    return served;
}

// The core keeps no request whole: the last bytes it took are the request it served.
void ArduinoSlave::keepRecent(std::uint8_t b) {
    // Only the last rtuMaxFrame bytes are kept, enough for a request of a full frame's length, by
    // dropping the oldest.
    if (recent_.size() == rtuMaxFrame)
        recent_.erase(recent_.begin());
    recent_.push_back(b);
}

void ArduinoSlave::poll(microseconds now) {
    core_.poll(coreMicros(now));
}

std::uint16_t ArduinoSlave::registerValue(int offset, microseconds now) {
    // The time is set first, so the register reads the input patterns as they stand at now.
    pins_.setTime(now);
    return core_.registerValue(offset);
}
