#pragma once
// The emulated board's command line.

#include "arduino/line/CommandLine.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// What each board runs unless told otherwise.
struct BoardDefaults {
    std::string unoFirmware;
    std::string unoBootloader;
    std::string mega2560Firmware;
    std::string mega2560Bootloader;
};

struct BoardOptions : commandLine::LinkOptions {
    std::string board = "uno"; // or "mega2560"
    std::string firmware;      // the ELF to run
    std::string bootloader;    // the Intel hex in the boot section; empty: none
    // Levels of pins 2..5 as bits 0..3; none: one bit walking, a step a second.
    std::optional<int> diLevels;
    // Volts on A0 and A1; none: a sine from 0 to 5 V over 10 s.
    std::array<std::optional<double>, 2> volts;
    std::string driverEnablePin; // the RS-485 driver enable to watch; empty: none
    bool timing = false;         // print each answer's turnaround
    bool noReset = false;        // opening the port does not reset the board
    bool memory = false;         // print what the firmware took of flash and RAM, at the end
    bool help = false;
};

// Reads the arguments after the program name: "--name value" or
// "--name=value"; a repeated option keeps its last value. The firmware and
// the bootloader are the board's defaults unless --firmware or --bootloader
// names another. Throws std::invalid_argument naming the option and what it
// takes.
BoardOptions parseBoardOptions(std::span<const std::string_view> args,
                               const BoardDefaults& defaults);

std::string boardUsageText(const BoardDefaults& defaults);
