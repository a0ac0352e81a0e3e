#pragma once
// The board's first UART, driven here rather than by the core's Serial: a
// small receive ring, the answer sent from a buffer of its own, and the end of
// its last stop bit seen (transmit complete), where an RS-485 driver must be
// switched off. The line's settings come from SlaveSettings.h, and so does
// the RS-485 driver-enable pin (SLAVE_RS485_DE_PIN, none by default): high
// from just before an answer's first start bit until its last stop bit has
// left, low otherwise.

#include <stdint.h>

namespace serialPort {

void begin();
// Bytes received and not yet taken; read with interrupts off to sleep safely.
bool available();
// How many: each of them came in before the call.
uint8_t waiting();
uint8_t read();
// Sends length bytes (at most the longest answer), once the answer before has
// been handed to the UART; returns at once.
void send(const uint8_t* bytes, uint8_t length);

} // namespace serialPort
