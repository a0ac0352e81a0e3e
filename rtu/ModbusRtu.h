#pragma once
// What master and slave agree on over a Modbus RTU line: function codes,
// exception codes, the frame check and the byte order of a register. One
// freestanding header for the desktop and the board alike: C++11 (the
// Arduino IDE's), the C headers only, plain pointers and lengths.

#include <stddef.h>
#include <stdint.h>

constexpr uint8_t fcReadCoils = 0x01;
constexpr uint8_t fcReadDiscreteInputs = 0x02;
constexpr uint8_t fcReadHoldingRegisters = 0x03;
constexpr uint8_t fcReadInputRegisters = 0x04;
constexpr uint8_t fcWriteSingleCoil = 0x05;
constexpr uint8_t fcWriteSingleRegister = 0x06;
constexpr uint8_t fcDiagnostics = 0x08;
constexpr uint8_t fcGetCommEventCounter = 0x0B;
constexpr uint8_t fcWriteMultipleCoils = 0x0F;
constexpr uint8_t fcWriteMultipleRegisters = 0x10;
constexpr uint8_t fcReadFileRecord = 0x14;
constexpr uint8_t fcWriteFileRecord = 0x15;
constexpr uint8_t fcMaskWriteRegister = 0x16;
constexpr uint8_t fcReadWriteMultipleRegisters = 0x17;
constexpr uint8_t fcReadFifoQueue = 0x18;
constexpr uint8_t fcEncapsulatedInterface = 0x2B;

// Set in the function code of an answer that carries an exception code.
constexpr uint8_t exceptionBit = 0x80;

constexpr uint8_t exIllegalFunction = 0x01;
constexpr uint8_t exIllegalDataAddress = 0x02;
constexpr uint8_t exIllegalDataValue = 0x03;

// Unit 0 addresses every slave; none of them answers.
constexpr uint8_t broadcastUnit = 0;

// The most registers one read or one multiple write may carry.
constexpr int maxReadQuantity = 125;
constexpr int maxWriteQuantity = 123;

// The longest frame RTU allows on the line.
constexpr size_t rtuMaxFrame = 256;
// Bytes of the frame check at the end of every frame.
constexpr size_t rtuCrcLength = 2;

// The CRC-16 of Modbus RTU taken one byte further. Taken over a whole frame,
// its own CRC included, it ends at 0.
constexpr uint16_t rtuCrcStart = 0xFFFF;
inline uint16_t rtuCrcStep(uint16_t crc, uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
        const bool lsb = crc & 1;
        crc >>= 1;
        if (lsb)
            crc ^= 0xA001;
    }
    return crc;
}

// CRC-16 of Modbus RTU over count bytes: its low byte goes first on the wire.
inline uint16_t rtuCrc(const uint8_t* bytes, size_t count) {
    uint16_t crc = rtuCrcStart;
    for (size_t i = 0; i < count; ++i)
        crc = rtuCrcStep(crc, bytes[i]);
    return crc;
}

// Writes the CRC of frame[0..length) at frame[length] and frame[length + 1];
// returns the length with the CRC.
inline size_t rtuAppendCrc(uint8_t* frame, size_t length) {
    const uint16_t crc = rtuCrc(frame, length);
    frame[length] = static_cast<uint8_t>(crc & 0xFF);
    frame[length + 1] = static_cast<uint8_t>(crc >> 8);
    return length + rtuCrcLength;
}

// True when the last two of length bytes are the CRC of the bytes before them.
inline bool rtuCrcMatches(const uint8_t* frame, size_t length) {
    if (length < rtuCrcLength)
        return false;
    const size_t n = length - rtuCrcLength;
    const uint16_t crc = rtuCrc(frame, n);
    return frame[n] == (crc & 0xFF) && frame[n + 1] == (crc >> 8);
}

// A register on the wire: high byte first.
constexpr uint16_t rtuWord(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

inline void rtuPutWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}
