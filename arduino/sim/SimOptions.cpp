/*
 * Turns the simulator's arguments into SimOptions and writes the usage text. parseSimOptions hands
 * the arguments to commandLine::readOptions, which sends the two bare flags to a lambda and valued
 * options to setValue. After reading, it refuses --device together with a link, calls
 * commandLine::requireOneLinkPlace, and in an installed build points the default link into the
 * user's port folder. The parity table and the baud list feed both the parsers and the texts
 * shown, so the names accepted and the names printed come from one place.
 */
#include "arduino/sim/SimOptions.h"

#include "arduino/line/CommandLine.h"
#include "rtu/SlaveBlock.h"
#include "settings/SettingsPlace.h"
#include "text/TextConvert.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

// Full names come first, so parityName, which returns the first name matching a parity, gives the
// long form; the one-letter forms only serve reading.
constexpr std::array<std::pair<std::string_view, Parity>, 10> parityNames{{
    {"none", Parity::none},
    {"odd", Parity::odd},
    {"even", Parity::even},
    {"mark", Parity::mark},
    {"space", Parity::space},
    {"n", Parity::none},
    {"o", Parity::odd},
    {"e", Parity::even},
    {"m", Parity::mark},
    {"s", Parity::space},
}};

// "150 300 ... 115200"
std::string baudList() {
    // The first baud finds the list empty and gets no separator, so the list has no leading space.
    std::string list;
    for (const std::int32_t baud : lineBauds)
        list += (list.empty() ? "" : " ") + std::to_string(baud);
    return list;
}

int baudIn(std::string_view text) {
    // The default 0 stands for text that does not read as a number; only a value found in
    // lineBauds gets past the check below.
    const std::int32_t baud = strToIntDef(text, 0);
    if (std::find(std::begin(lineBauds), std::end(lineBauds), baud) == std::end(lineBauds))
        commandLine::refuseOption("--baud", "one of " + baudList(), text);
    return baud;
}

Parity parityIn(std::string_view text) {
    // Matching ignores case: the text is lowered first, so "EVEN" and "E" both give Parity::even.
    // Passing each char through unsigned char keeps std::tolower defined for bytes above 127.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [name, parity] : parityNames)
        if (lower == name)
            return parity;
    commandLine::refuseOption("--parity", "none, odd, even, mark or space", text);
}

// Names are matched in turn; any name but the first four falls to the last branch and is read as a
// parity.
void setValue(SimOptions& options, std::string_view name, std::string_view value) {
    if (name == "--device")
        options.device = commandLine::pathOption(name, value);
    else if (name == "--id")
        options.unitId = commandLine::numberOption(name, value, 1, 247, "a unit ID from 1 to 247");
    else if (name == "--base")
        options.base = commandLine::numberOption(name, value, 0, highestBlockStart,
                                                 "a start address from 0 to " +
                                                     std::to_string(highestBlockStart) +
                                                     ", so the nine registers fit");
    else if (name == "--baud")
        options.baud = baudIn(value);
    else
        options.parity = parityIn(value);
}

} // namespace

SimOptions parseSimOptions(std::span<const std::string_view> args) {
    SimOptions options;
    // The first list holds options without a value, the second those that take one. One lambda
    // serves both flags: --pace sets pace and the other flag sets help.
    commandLine::readOptions(
        args,
        {{"--pace", "--help"},
         {"--com", "--link", "--device", "--id", "--base", "--baud", "--parity"}},
        options,
        [&](std::string_view flag) { (flag == "--pace" ? options.pace : options.help) = true; },
        [&](std::string_view name, std::string_view value) { setValue(options, name, value); });
    // A serial device is served as it is, so any sign of a link, an explicit --com or a --link
    // path, is refused beside it.
    if (!options.device.empty() && (options.comGiven || !options.link.empty()))
        throw std::invalid_argument("--device serves a serial device and makes no link: "
                                    "leave out --com and --link");
    commandLine::requireOneLinkPlace(options);
    // Installed, the window finds its ports in the user's own folder: the
    // default link goes there, not beside this program.
    if (installedBuild && options.link.empty() && options.device.empty() && !options.help)
        options.link =
            (madeUserPortFolder() / (portEntryPrefix + std::to_string(options.com))).string();
    return options;
}

// The table is searched by value, and "none" is the answer when no entry matches.
std::string_view parityName(Parity parity) {
    for (const auto& [name, p] : parityNames)
        if (p == parity)
            return name;
    return "none";
}

std::string simUsageText() {
    // highestPortNumber is spliced in twice, as the top of --com's range and as its default;
    // highestBlockStart and baudList are the same sources the parsers check against.
    const std::string highestPort = std::to_string(highestPortNumber);
    return R"(Usage: arduino-slave-sim [options]

A Modbus RTU slave that behaves like the Arduino board of the master window.
It opens a pseudo-terminal and links it into the port folder beside this
program (ports/comN), or serves a real serial device, until SIGINT or SIGTERM;
then it removes its link. Installed, the port folder is the window's own in
the user's settings folder (~/.config/modbus-master/ports).

  --com N        link at ports/comN beside the executable, N 1..)" +
           highestPort + " (default " + highestPort + R"()
  --link PATH    link at PATH instead; an existing PATH is refused unless it
                 is a link to a pseudo-terminal that no longer exists
  --device PATH  serve this serial device (no link is made); one that hangs
                 up (an adapter pulled) is waited for until PATH opens again
  --id N         unit ID, 1..247 (default 1); unit 0 is broadcast: writes
                 are carried out and not answered
  --base N       address of the first register, 0..)" +
           std::to_string(highestBlockStart) + R"( (default 0)
  --baud N       )" +
           baudList() + R"(
                 (default 19200)
  --parity P     none, odd, even, mark or space (default none); 8 data bits,
                 1 stop bit
  --pace         behave like the wire: each answer leaves only after the line
                 time of its request, the frame silence and itself (10 bits a
                 character, 11 with parity), and that silence, 3.5 characters
                 (1.75 ms above 19200 baud), ends a frame
  --help         show this text

Numbers are decimal or hexadecimal ($1F, 0x1F).

Registers from --base: 0 DI pins 2..5 (a bit walking once a second),
1 DO pins 6..9 (0..15), 2 PWM 10 and 3 PWM 11 (0..255), 4 AI A0 and 5 AI A1
(sines 0..1023, 10 s period), 6 receive count, 7 send count, 8 error count.
Functions: 03 and 04 read, 06 and 16 write. Exceptions: 01 unknown function,
02 address outside the block or not writable, 03 quantity or value out of
range. Receive counts good frames for this unit or broadcast (a read sees
itself), send counts answers (a read does not see its own), error counts
bad CRCs, runs of garbage and frames cut off by silence.

Each request served is printed as one line: request -> answer, in hex.
)";
}
