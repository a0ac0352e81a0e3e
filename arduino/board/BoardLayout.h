#pragma once
// The boards the firmware is built for, as the emulated board wires them: the
// chip, and where the Arduino pins of the register block and of the RS-485
// driver enable sit on its ports and timers. The Arduino pin numbers are the
// same on both; the ports are not.

#include "rtu/SlaveBlock.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct PortPin {
    char port;
    int bit;
};

struct PwmOutput {
    int pin;
    char timer;
    int comparator; // AVR_TIMER_COMPA, COMPB, ...
};

struct NamedPin {
    std::string_view name;
    PortPin at;
};

struct BoardLayout {
    std::string_view name;                       // as --board and SLAVE_BOARD spell it
    const char* mcu;                             // simavr's name of the chip
    const char* chip;                            // for people
    std::array<PortPin, pinsPerRegister> diPins; // from firstDiPin on
    std::array<PortPin, pinsPerRegister> doPins; // from firstDoPin on
    std::array<PwmOutput, 2> pwmPins;            // pins 10 and 11
    // The external interrupts on pins 2 and 3, whose level simavr would poll.
    std::array<int, 2> diInterrupts;
    std::array<NamedPin, 5> driverEnablePins; // 12, A2..A5
    std::uint32_t bootSectionStart;           // as the board's fuses set it
    const char* bootSection;                  // for people: "0x7E00 to 0x7FFF"
};

// The layout of "uno" (the Nano's too) or "mega2560"; throws
// std::invalid_argument naming the boards there are.
const BoardLayout& boardLayout(std::string_view name);
