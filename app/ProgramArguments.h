#pragma once
// The program reads no command-line options, and neither does Qt on its
// behalf: the application object is given the program's name alone, so
// options such as -reverse, -style or -platform change nothing.

#include <array>

struct ProgramArguments {
    explicit ProgramArguments(char* programName)
        : argv{programName ? programName : defaultName.data(), nullptr} {}

    int argc = 1; // QApplication keeps a reference to it
    std::array<char*, 2> argv;

private:
    static inline std::array<char, 14> defaultName{"modbus-master"};
};
