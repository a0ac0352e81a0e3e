#pragma once
// The line a request goes out on, as one value: port number, baud rate, data
// bits, parity and stop bits, applied to the component in that order. Each is
// optional: a setting left out keeps the component's value.

#include <optional>

// The component's values before any is set, and what a chosen entry that
// carries no number stands for.
namespace lineDefault {
constexpr int port = 0, baud = 19200, dataBits = 8, parity = 0, stopBits = 1;
}

struct LineSettings {
    std::optional<int> comNumber;
    std::optional<int> baud;
    std::optional<int> dataBits; // 7 or 8
    std::optional<int> parity;   // a Parity of RtuLine.h: 0 none .. 4 space
    std::optional<int> stopBits; // 1 or 2
};
