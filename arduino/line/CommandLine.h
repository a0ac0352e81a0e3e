#pragma once
// The command lines of the simulator and the emulated board: long options,
// "--name value" or "--name=value", and the values they take. Errors are
// std::invalid_argument naming the option and what it takes.

#include "rtu/RtuLine.h"

#include <exception>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace commandLine {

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

// Where a tool's port link goes: ports/comN beside the executable (--com N),
// or a path of its own (--link PATH), never both.
struct LinkOptions {
    int com = highestPortNumber; // link at ports/comN beside the executable
    std::string link;            // link at this path instead
    bool comGiven = false;
};

// readOptions for a tool that makes a port link: --com and --link (among the
// valued names) go into link, every other option to onFlag or onValue.
void readOptions(std::span<const std::string_view> args, const OptionNames& names,
                 LinkOptions& link, const std::function<void(std::string_view flag)>& onFlag,
                 const std::function<void(std::string_view name, std::string_view value)>& onValue);

// Refuses --com given beside --link.
void requireOneLinkPlace(const LinkOptions& options);

// The link's path as the options name it (makes the port folder for --com).
std::string linkPathOf(const LinkOptions& options);

// A tool's main: reads the arguments after the program name with parse
// (exit 2 on a bad one), prints usage() for --help (exit 0), else runs
// serve(options), whose errors end the tool with exit 1.
template <typename Parse, typename Usage, typename Serve>
int runTool(std::string_view program, int argc, char** argv, Parse parse, Usage usage,
            Serve serve) {
    decltype(parse(std::span<const std::string_view>())) options;
    try {
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        options = parse(args);
    } catch (const std::invalid_argument& e) {
        std::cerr << program << ": " << e.what() << "\nTry '" << program << " --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << usage();
        return 0;
    }
    try {
        return serve(options);
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << '\n';
        return 1;
    }
}

} // namespace commandLine
