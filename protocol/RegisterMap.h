#pragma once
// The register block of the Arduino slave: a read asks for all nine registers
// from the start address; offset k is shown in row k + 1 of the register table.

#include <array>
#include <string_view>

struct SlaveRegister {
    int offset;
    std::string_view rowName; // UTF-8
};

inline constexpr int readQuantity = 9;

inline constexpr int diOffset = 0; // digital inputs, pins 2..5 as bits 0..3
inline constexpr int doOffset = 1; // digital outputs, pins 6..9 as bits 0..3
inline constexpr int pwm10Offset = 2;
inline constexpr int pwm11Offset = 3;
inline constexpr int pwmMaximum = 255; // the most the tool sends to a PWM register

inline constexpr std::array<SlaveRegister, readQuantity> slaveRegisters{{
    {0, "DI (2..5)"},
    {1, "DO (6..9)"},
    {2, "PWM (10)"},
    {3, "PWM (11)"},
    {4, "AI (A0)"},
    {5, "AI (A1)"},
    {6, "受信回数"},
    {7, "送信回数"},
    {8, "エラー回数"},
}};
