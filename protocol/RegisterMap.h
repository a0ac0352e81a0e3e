#pragma once
// The rows of the register table: offset k of the slave's block (SlaveBlock.h)
// is shown in row k + 1; a read asks for all nine registers.

#include "rtu/SlaveBlock.h"

#include <array>
#include <string_view>

struct SlaveRegister {
    int offset;
    std::string_view rowName; // UTF-8
};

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
