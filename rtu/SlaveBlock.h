#pragma once
// The register block of the Arduino slave, as offsets from the block's start
// address, with the values its registers can hold. Freestanding (C++11, no
// library): the window, the board's firmware and the simulator all use it.

#include "rtu/ModbusRtu.h"

constexpr int readQuantity = 9; // a read asks for the whole block
// The answer to that read: unit, function, byte count, the registers, CRC.
constexpr size_t readAnswerLength = 3 + 2 * readQuantity + rtuCrcLength;
// The highest start address of a block whose registers all have an address.
constexpr int highestBlockStart = 0x10000 - readQuantity;

constexpr int diOffset = 0; // digital inputs, pins 2..5 as bits 0..3
constexpr int doOffset = 1; // digital outputs, pins 6..9 as bits 0..3
constexpr int pwm10Offset = 2;
constexpr int pwm11Offset = 3;
constexpr int ai0Offset = 4;
constexpr int ai1Offset = 5;
constexpr int receiveCountOffset = 6;
constexpr int sendCountOffset = 7;
constexpr int errorCountOffset = 8;

// The registers a master may write: the outputs and the two PWM values.
constexpr bool isWritableOffset(int offset) {
    return offset == doOffset || offset == pwm10Offset || offset == pwm11Offset;
}

constexpr int doMaximum = 0x0F;       // pins 6..9 only
constexpr int pwmMaximum = 255;       // the duty of analogWrite
constexpr int analogueMaximum = 1023; // the 10-bit converter

// The Arduino pins behind the block, which the Arduino core numbers alike on
// each board. The inputs and the outputs are consecutive pins, by their first
// and count: a table of pins would take the firmware's RAM.
constexpr int firstDiPin = 2; // DI 2..5, bits 0..3 of the inputs
constexpr int firstDoPin = 6; // DO 6..9, bits 0..3 of the outputs
constexpr int pinsPerRegister = 4;
constexpr int pwm10Pin = 10;
constexpr int pwm11Pin = 11;
