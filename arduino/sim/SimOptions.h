#pragma once
// The simulator's command line.

#include "arduino/line/CommandLine.h"
#include "arduino/sim/LineTiming.h"

#include <span>
#include <string>
#include <string_view>

struct SimOptions : commandLine::LinkOptions {
    std::string device; // serve this serial device instead of a pseudo-terminal
    int unitId = 1;
    int base = 0; // first register address of the block
    int baud = 19200;
    Parity parity = Parity::none;
    bool pace = false;
    bool help = false;
};

// Reads the arguments after the program name: "--name value" or
// "--name=value"; a repeated option keeps its last value. Throws
// std::invalid_argument naming the option and what it takes.
SimOptions parseSimOptions(std::span<const std::string_view> args);

std::string_view parityName(Parity parity);

std::string simUsageText();
