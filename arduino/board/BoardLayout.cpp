/*
 * Holds the two board layouts as compile-time tables and looks one up by the name the command line
 * uses.
 */
#include "arduino/board/BoardLayout.h"

#include <avr_timer.h>
#include <stdexcept>
#include <string>

namespace {

// The fields follow BoardLayout's order. diPins and doPins start at firstDiPin and firstDoPin, so
// index 0 here is pin 2 and pin 6.
constexpr BoardLayout uno{
    "uno",
    "atmega328p",
    "ATmega328P",
    {{{'D', 2}, {'D', 3}, {'D', 4}, {'D', 5}}},
    {{{'D', 6}, {'D', 7}, {'B', 0}, {'B', 1}}},
    {{{pwm10Pin, '1', AVR_TIMER_COMPB}, {pwm11Pin, '2', AVR_TIMER_COMPA}}}, // OC1B, OC2A
    {0, 1},
    {{{"12", {'B', 4}}, {"A2", {'C', 2}}, {"A3", {'C', 3}}, {"A4", {'C', 4}}, {"A5", {'C', 5}}}},
    0x7E00, // 256 words (high fuse 0xDE)
    "0x7E00 to 0x7FFF",
};

constexpr BoardLayout mega2560{
    "mega2560",
    "atmega2560",
    "ATmega2560",
    {{{'E', 4}, {'E', 5}, {'G', 5}, {'E', 3}}},
    {{{'H', 3}, {'H', 4}, {'H', 5}, {'H', 6}}},
    {{{pwm10Pin, '2', AVR_TIMER_COMPA}, {pwm11Pin, '1', AVR_TIMER_COMPA}}}, // OC2A, OC1A
    {4, 5},
    {{{"12", {'B', 6}}, {"A2", {'F', 2}}, {"A3", {'F', 3}}, {"A4", {'F', 4}}, {"A5", {'F', 5}}}},
    0x3E000, // 4096 words (high fuse 0xD8)
    "0x3E000 to 0x3FFFF",
};

} // namespace

const BoardLayout& boardLayout(std::string_view name) {
    // A linear search over both tables; any other name, the empty one included, throws.
    for (const BoardLayout* layout : {&uno, &mega2560})
        if (layout->name == name)
            return *layout;
    throw std::invalid_argument("no board " + std::string(name) + ": uno or mega2560");
}
