#pragma once
// The serial line's words, as the window, the settings, the serial component,
// the simulator, the emulated board and the board's firmware all use them.
// Freestanding: C++14, the C headers only, no inline variables (the board's
// compiler reads it too).

#include <stdint.h>

// The numbers are the ones the settings file stores: 0 None .. 4 Space.
enum class Parity : uint8_t { none = 0, odd = 1, even = 2, mark = 3, space = 4 };
