#pragma once
// The command lines of the simulator and the emulated board: long options,
// "--name value" or "--name=value", and the values they take. Errors are
// std::invalid_argument naming the option and what it takes.

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

struct OptionNames {
    std::initializer_list<std::string_view> flags;  // take no value
    std::initializer_list<std::string_view> valued; // take one
};

// Hands each option to onFlag or onValue, in order; a repeated option is
// handed on each time. Refuses an unknown option, a flag with a value and a
// valued option without one.
void readOptions(std::span<const std::string_view> args, const OptionNames& names,
                 const std::function<void(std::string_view flag)>& onFlag,
                 const std::function<void(std::string_view name, std::string_view value)>& onValue);

[[noreturn]] void refuseOption(std::string_view option, std::string_view wanted,
                               std::string_view got);

// Decimal or hexadecimal ($.., 0x..), as everywhere in the program, from
// lowest to highest.
int numberOption(std::string_view option, std::string_view text, int lowest, int highest,
                 std::string_view wanted);

// Any text but the empty one.
std::string pathOption(std::string_view option, std::string_view text);
