#pragma once
// The simulated Arduino board: the board's own slave core (arduino/core/SlaveCore.h,
// which says how requests are found, answered and counted) with inputs that
// change by themselves. Bytes and the time since start go in, the requests
// served come out; the caller owns the line.

#include "arduino/core/SlaveCore.h"
#include "arduino/sim/LineTiming.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

// A request served: the answer is empty for a broadcast, which is never answered.
struct Served {
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> answer;
};

// The inputs that change by themselves, as arduino/world/InputPatterns.h plays them.
std::uint16_t
walkingDiBits(std::chrono::milliseconds sinceStart); // one of bits 0..3, a step a second
std::uint16_t analogueInput(int channel, std::chrono::milliseconds sinceStart); // 0..1023 sine

// The board's pins as the simulator plays them: the inputs follow the clock;
// the outputs drive nothing, the core holds what was written.
class SimulatedPins : public SlaveIo {
public:
    void setTime(std::chrono::microseconds sinceStart);

    std::uint16_t readDiBits() override;
    std::uint16_t readAnalogue(std::uint8_t channel) override;
    void writeDoBits(std::uint16_t) override {}
    void writePwm(std::uint8_t, std::uint8_t) override {}

private:
    std::chrono::milliseconds now_{0};
};

class ArduinoSlave {
public:
    ArduinoSlave(std::uint8_t unitId, std::uint16_t base, int baud = 19200,
                 Parity parity = Parity::none);
    ArduinoSlave(const ArduinoSlave&) = delete; // the core holds on to the pins
    ArduinoSlave& operator=(const ArduinoSlave&) = delete;

    // Takes bytes off the line; answers the requests completed by them, in order.
    std::vector<Served> take(std::span<const std::uint8_t> bytes,
                             std::chrono::microseconds sinceStart);

    // Ends what is pending once the line has been quiet for a frame's silence.
    void poll(std::chrono::microseconds sinceStart);

    // The line has been quiet for a frame's silence (or lost its far end).
    void lineSilence() { core_.lineSilence(); }

    bool hasPendingBytes() const { return core_.hasPendingBytes(); }
    std::chrono::microseconds frameSilence() const {
        return std::chrono::microseconds(core_.silenceMicros());
    }

    // The register at offset 0..8 of the block.
    std::uint16_t registerValue(int offset, std::chrono::microseconds sinceStart);

private:
    void keepRecent(std::uint8_t b);

    SimulatedPins pins_;
    SlaveCore core_;
    std::vector<std::uint8_t> recent_; // the bytes taken last, enough for the longest request
};
