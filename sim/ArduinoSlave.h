#pragma once
// The register block of the Arduino board the window talks to, answering
// Modbus RTU requests as the board does. Pure: bytes and the time since start
// go in, answers come out; the caller owns the line.
//
// Counters, each 16 bits and wrapping:
// - receive: frames with a good CRC addressed to this unit or broadcast,
//   counted before the answer is built, so a read sees itself;
// - send: answers sent, normal or exception, counted after the answer is
//   built, so a read does not see its own answer;
// - error: line errors: each run of bytes that begin no frame with a good
//   CRC (a bad CRC, garbage) and each frame cut off by silence.
// Frames for other units count nowhere; exceptions are not line errors.

#include "RtuFrameFinder.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

inline constexpr std::uint8_t broadcastUnit = 0;

inline constexpr std::uint8_t exIllegalFunction = 0x01;
inline constexpr std::uint8_t exIllegalDataAddress = 0x02;
inline constexpr std::uint8_t exIllegalDataValue = 0x03;

inline constexpr int ai0Offset = 4;
inline constexpr int ai1Offset = 5;
inline constexpr int receiveCountOffset = 6;
inline constexpr int sendCountOffset = 7;
inline constexpr int errorCountOffset = 8;
inline constexpr int slaveBlockSize = 9;

inline constexpr std::uint16_t doMaximum = 0x0F; // pins 6..9 only
inline constexpr std::uint16_t analogueMaximum = 1023;
inline constexpr int maxReadQuantity = 125;
inline constexpr int maxWriteQuantity = 123;

// A request served: the answer is empty for a broadcast, which is never answered.
struct Served {
    Bytes request;
    Bytes answer;
};

// The inputs that change by themselves.
std::uint16_t
walkingDiBits(std::chrono::milliseconds sinceStart); // one of bits 0..3, a step a second
std::uint16_t analogueInput(int channel, std::chrono::milliseconds sinceStart); // 0..1023 sine

class ArduinoSlave {
public:
    ArduinoSlave(std::uint8_t unitId, std::uint16_t base) : unitId_(unitId), base_(base) {}

    // Takes bytes off the line; answers the requests completed by them, in order.
    std::vector<Served> take(std::span<const std::uint8_t> bytes,
                             std::chrono::milliseconds sinceStart);

    // The line has been quiet for a frame's silence (or lost its far end).
    void lineSilence();

    bool hasPendingBytes() const { return finder_.hasPending(); }

    // The register at offset 0..8 of the block.
    std::uint16_t registerValue(int offset, std::chrono::milliseconds sinceStart) const;

private:
    void serve(const Bytes& request, std::chrono::milliseconds now, std::vector<Served>& served);
    Bytes answer(const Bytes& request, std::chrono::milliseconds now, bool broadcast);
    Bytes readRegisters(const Bytes& request, std::chrono::milliseconds now) const;
    Bytes writeSingle(const Bytes& request);
    Bytes writeMultiple(const Bytes& request);
    std::optional<std::uint8_t> checkWrite(int address, std::uint16_t value) const;
    void store(int offset, std::uint16_t value);
    Bytes exception(const Bytes& request, std::uint8_t code) const;

    std::uint8_t unitId_;
    std::uint16_t base_;
    RtuFrameFinder finder_;
    std::uint16_t doBits_ = 0;
    std::uint16_t pwm10_ = 0;
    std::uint16_t pwm11_ = 0;
    std::uint16_t receiveCount_ = 0;
    std::uint16_t sendCount_ = 0;
    std::uint16_t errorCount_ = 0;
};
