/*
 * Serves Modbus RTU requests against a nine-register block. take feeds line bytes through the
 * frame finder, serve filters by unit and keeps the counters, and answer dispatches by function
 * code to handlers that return a normal reply or an exception frame. The outputs (DO and the two
 * PWM registers) and the three counters are the only stored state. Digital and analogue inputs are
 * computed from the time since start, so the same offset can read differently from one request to
 * the next.
 */
#include "ArduinoSlave.h"

#include "ModbusFrames.h"
#include "RegisterMap.h"

#include <cmath>
#include <numbers>

using std::chrono::milliseconds;

namespace {

inline constexpr std::uint8_t fcReadInputRegisters = 0x04;
inline constexpr std::uint8_t fcWriteMultipleRegisters = 0x10;

inline constexpr milliseconds diStep{1000};
inline constexpr milliseconds analoguePeriod{10000};

// Reads the bytes at and at+1 as one register, high byte first, as Modbus sends them.
int word(const Bytes& frame, std::size_t at) {
    return frame[at] << 8 | frame[at + 1];
}

void appendWord(Bytes& frame, int value) {
    frame.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

bool writable(int offset) {
    return offset == doOffset || offset == pwm10Offset || offset == pwm11Offset;
}

std::uint16_t writeLimit(int offset) {
    return offset == doOffset ? doMaximum : pwmMaximum;
}

} // namespace

// The bit index is whole seconds modulo 4: at 2500 ms it is 2, giving 0x0004, and at 4000 ms it
// starts again at 0x0001.
std::uint16_t walkingDiBits(milliseconds sinceStart) {
    return static_cast<std::uint16_t>(1u << ((sinceStart / diStep) % 4));
}

// At 2500 ms A0 is a quarter turn in, so sin is 1 and the value is 511.5 + 511.5 = 1023; A1 at the
// same moment has turns 0 and gives lround(511.5) = 512.
std::uint16_t analogueInput(int channel, milliseconds sinceStart) {
    // A1 runs a quarter period behind A0, so the two are told apart at a glance.
    const double turns = static_cast<double>((sinceStart % analoguePeriod).count()) /
                             static_cast<double>(analoguePeriod.count()) -
                         0.25 * channel;
    const double half = analogueMaximum / 2.0;
    return static_cast<std::uint16_t>(
        std::lround(half + half * std::sin(2.0 * std::numbers::pi * turns)));
}

// Several frames can complete in one call; each is served with the same now, and an error is
// counted only where the finder reports the start of a new rejected run.
std::vector<Served> ArduinoSlave::take(std::span<const std::uint8_t> bytes, milliseconds now) {
    std::vector<Served> served;
    for (std::uint8_t b : bytes) {
        FrameStep step = finder_.takeByte(b);
        if (step.rejected)
            ++errorCount_;
        if (step.frame)
            serve(*step.frame, now, served);
    }
    return served;
}

void ArduinoSlave::lineSilence() {
    if (finder_.lineSilence())
        ++errorCount_;
}

// Offsets past 8 fall to the default and read the error counter; readRegisters only asks for
// offsets inside the block.
std::uint16_t ArduinoSlave::registerValue(int offset, milliseconds now) const {
    switch (offset) {
    case diOffset:
        return walkingDiBits(now);
    case doOffset:
        return doBits_;
    case pwm10Offset:
        return pwm10_;
    case pwm11Offset:
        return pwm11_;
    case ai0Offset:
        return analogueInput(0, now);
    case ai1Offset:
        return analogueInput(1, now);
    case receiveCountOffset:
        return receiveCount_;
    case sendCountOffset:
        return sendCount_;
    case errorCountOffset:
    default:
        return errorCount_;
    }
}

void ArduinoSlave::serve(const Bytes& request, milliseconds now, std::vector<Served>& served) {
    // Unit 0 is accepted here whatever unitId_ is; the reply is still built so that writes take
    // effect, then dropped.
    const bool broadcast = request[0] == broadcastUnit;
    if (request[0] != unitId_ && !broadcast)
        return;
    ++receiveCount_;
    Bytes reply = answer(request, now, broadcast);
    if (broadcast) {
        served.push_back({request, {}});
        return;
    }
    ++sendCount_;
    served.push_back({request, std::move(reply)});
}

// A broadcast only writes: reads and unknown functions to everyone are left alone.
Bytes ArduinoSlave::answer(const Bytes& request, milliseconds now, bool broadcast) {
    switch (request[1]) {
    case fcReadHoldingRegisters:
    case fcReadInputRegisters:
        return broadcast ? Bytes{} : readRegisters(request, now);
    case fcWriteSingleRegister:
        return writeSingle(request);
    case fcWriteMultipleRegisters:
        return writeMultiple(request);
    default:
        return exception(request, exIllegalFunction);
    }
}

Bytes ArduinoSlave::readRegisters(const Bytes& request, milliseconds now) const {
    const int address = word(request, 2);
    const int quantity = word(request, 4);
    // Quantity is checked before address, so a request wrong in both gets 03. With base 0x100,
    // address 0x108 and quantity 2 end at 0x10A, past 0x100 + 9, so the answer is 02.
    if (quantity < 1 || quantity > maxReadQuantity)
        return exception(request, exIllegalDataValue);
    if (address < base_ || address + quantity > base_ + slaveBlockSize)
        return exception(request, exIllegalDataAddress);
    // The byte count is twice the quantity, at most 18 here since the block has nine registers.
    Bytes reply{request[0], request[1], static_cast<std::uint8_t>(2 * quantity)};
    for (int i = 0; i < quantity; ++i)
        appendWord(reply, registerValue(address - base_ + i, now));
    appendCrc(reply);
    return reply;
}

Bytes ArduinoSlave::writeSingle(const Bytes& request) {
    const int address = word(request, 2);
    // Any 16-bit value gets this far; checkWrite enforces each register's own range.
    const auto value = static_cast<std::uint16_t>(word(request, 4));
    if (const auto refused = checkWrite(address, value))
        return exception(request, *refused);
    store(address - base_, value);
    return request; // the answer echoes the request
}

// All or nothing: every register and value is checked before any is stored.
Bytes ArduinoSlave::writeMultiple(const Bytes& request) {
    const int address = word(request, 2);
    const int quantity = word(request, 4);
    // The byte count at request[6] must agree with the quantity, or the request is refused with
    // 03.
    if (quantity < 1 || quantity > maxWriteQuantity || request[6] != 2 * quantity)
        return exception(request, exIllegalDataValue);
    if (address < base_ || address + quantity > base_ + slaveBlockSize)
        return exception(request, exIllegalDataAddress);
    auto valueAt = [&](int i) { return static_cast<std::uint16_t>(word(request, 7 + 2 * i)); };
    for (int i = 0; i < quantity; ++i)
        if (const auto refused = checkWrite(address + i, valueAt(i)))
            return exception(request, *refused);
    for (int i = 0; i < quantity; ++i)
        store(address - base_ + i, valueAt(i));
    // The answer is unit, function, address and quantity, the first six request bytes, with a
    // fresh CRC.
    Bytes reply(request.begin(), request.begin() + 6);
    appendCrc(reply);
    return reply;
}

// Outside the block or read-only: 02; a value the pin cannot take: 03.
std::optional<std::uint8_t> ArduinoSlave::checkWrite(int address, std::uint16_t value) const {
    const int offset = address - base_;
    if (offset < 0 || offset >= slaveBlockSize || !writable(offset))
        return exIllegalDataAddress;
    // DO takes 0..0x0F, so writing 0x10 to DO is refused with 03.
    if (value > writeLimit(offset))
        return exIllegalDataValue;
    return std::nullopt;
}

// Only offsets that checkWrite approved get here, so anything that is neither DO nor PWM10 is
// PWM11.
void ArduinoSlave::store(int offset, std::uint16_t value) {
    if (offset == doOffset)
        doBits_ = value;
    else if (offset == pwm10Offset)
        pwm10_ = value;
    else
        pwm11_ = value;
}

// The function code with its top bit set marks the exception: 0x03 becomes 0x83.
Bytes ArduinoSlave::exception(const Bytes& request, std::uint8_t code) const {
    Bytes reply{request[0], static_cast<std::uint8_t>(request[1] | 0x80), code};
    appendCrc(reply);
    return reply;
}
