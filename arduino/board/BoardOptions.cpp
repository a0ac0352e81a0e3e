/*
 * Reads the emulated board's command line into BoardOptions and writes its usage text.
 * parseBoardOptions gives commandLine::readOptions the flag names and the value names along with
 * two callbacks: flags go to setFlag and values to setValue. setValue passes each value to a
 * reader that checks the text and refuses bad input. Once every option is read, the link place is
 * checked, and a firmware or bootloader that was not named takes the chosen board's default.
 * boardUsageText splices the highest port number and the default paths into fixed text.
 */
#include "arduino/board/BoardOptions.h"

#include "arduino/line/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace {

// The top of the range that --a0 and --a1 take: the boards' 5 V supply.
constexpr double supplyVolts = 5.0;

// "walk" yields no value, which stands for the walking bit. Any other text must be a number from 0
// to 15, with bit i setting pin 2 + i; for example, 5 drives pins 2 and 4 high and pins 3 and 5
// low.
std::optional<int> diLevelsIn(std::string_view text) {
    if (text == "walk")
        return std::nullopt;
    return commandLine::numberOption("--di", text, 0, 15,
                                     "\"walk\" or levels 0..15 (pins 2..5 as bits 0..3)");
}

// Only the five exact names carried by the layouts' driverEnablePins pass; "a2" or "A1" is
// refused.
std::string driverEnablePinIn(std::string_view text) {
    for (const char* pin : {"12", "A2", "A3", "A4", "A5"})
        if (text == pin)
            return pin;
    // No return follows: the function relies on refuseOption not coming back.
    commandLine::refuseOption("--rs485-de", "12 or A2..A5", text);
}

// "sine" yields no value, the default waveform. Anything else must parse whole as a number from 0
// to 5 V.
std::optional<double> voltsIn(std::string_view option, std::string_view text) {
    if (text == "sine")
        return std::nullopt;
    double volts = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), volts);
    // Three refusals in one test. The first is text that from_chars cannot read. The second is
    // text left over, as in "2.5V" or "0x1", whose reading stops before the letter. The third is a
    // value outside the supply, such as "-1" or "6".
    if (error != std::errc() || end != text.data() + text.size() || volts < 0 ||
        volts > supplyVolts)
        commandLine::refuseOption(option, "\"sine\" or volts from 0 to 5", text);
    return volts;
}

// Flags only set booleans. The last branch takes the one flag of the four given to readOptions
// that is not named above: --help.
void setFlag(BoardOptions& options, std::string_view flag) {
    if (flag == "--timing")
        options.timing = true;
    else if (flag == "--no-reset")
        options.noReset = true;
    else if (flag == "--memory")
        options.memory = true;
    else
        options.help = true;
}

std::string boardIn(std::string_view text) {
    if (text != "uno" && text != "mega2560")
        commandLine::refuseOption("--board", "uno or mega2560", text);
    // Kept as text; boardLayout accepts the same two names.
    return std::string(text);
}

void setValue(BoardOptions& options, std::string_view name, std::string_view value) {
    // --board returns early and every other name goes through the chain below. A repeated option
    // passes here again and overwrites the earlier value.
    if (name == "--board") {
        options.board = boardIn(value);
        return;
    }
    if (name == "--firmware")
        options.firmware = commandLine::pathOption(name, value);
    else if (name == "--bootloader")
        options.bootloader = commandLine::pathOption(name, value);
    else if (name == "--rs485-de")
        options.driverEnablePin = driverEnablePinIn(value);
    else if (name == "--di")
        options.diLevels = diLevelsIn(value);
    else if (name == "--a0")
        options.volts[0] = voltsIn(name, value);
    else
        options.volts[1] = voltsIn(name, value);
}

} // namespace

BoardOptions parseBoardOptions(std::span<const std::string_view> args,
                               const BoardDefaults& defaults) {
    BoardOptions options;
    // Tracked apart from the field: an empty bootloader means none, so emptiness cannot tell
    // whether --bootloader came.
    bool bootloaderGiven = false;
    commandLine::readOptions(
        args,
        {{"--timing", "--no-reset", "--memory", "--help"},
         {"--com", "--link", "--board", "--firmware", "--bootloader", "--di", "--a0", "--a1",
          "--rs485-de"}},
        options, [&](std::string_view flag) { setFlag(options, flag); },
        [&](std::string_view name, std::string_view value) {
            // Once true it stays true, however many values follow.
            bootloaderGiven = bootloaderGiven || name == "--bootloader";
            setValue(options, name, value);
        });
    // Runs after readOptions has applied every option, so it judges the final values.
    commandLine::requireOneLinkPlace(options);
    // boardIn admits only two names, so anything other than "uno" here is "mega2560".
    const bool uno = options.board == "uno";
    // The firmware falls back on emptiness and the bootloader on bootloaderGiven. So "--board
    // mega2560" alone yields both Mega defaults, while adding --firmware X keeps X along with the
    // Mega's bootloader.
    if (options.firmware.empty())
        options.firmware = uno ? defaults.unoFirmware : defaults.mega2560Firmware;
    if (!bootloaderGiven)
        options.bootloader = uno ? defaults.unoBootloader : defaults.mega2560Bootloader;
    return options;
}

std::string boardUsageText(const BoardDefaults& defaults) {
    // Used twice below: as the top of N and as the default port.
    const std::string highestPort = std::to_string(highestPortNumber);
    // The first + joins a raw literal to highestPort, a std::string, so every later + appends to a
    // std::string. The default paths are spliced in verbatim.
    return R"(Usage: arduino-board [options]

An emulated Arduino Uno (ATmega328P at 16 MHz; the Nano is the same) running
the board's firmware below its bootloader, as a flashed Uno does, or a Mega
2560 (ATmega2560 at 16 MHz) below its own. Its serial port is a
pseudo-terminal, linked into the port folder beside this program (ports/comN)
once the firmware listens. Bytes move at the line speed the firmware set, each
taking its character time both ways, and the emulated clock keeps in step with
the wall clock, so the board's timing is a real board's. Runs until SIGINT,
SIGTERM or SIGHUP; then it removes its link. SIGUSR1 runs the board a step
of the walking bit (a second of emulated time) ahead at once, and keeps it
that far ahead of the wall clock: the inputs that follow a pattern take their
next step without the wait.

Reset on opening, as the Uno's and the Mega's auto-reset does: a
pseudo-terminal has no DTR, so opening its far end stands for DTR rising,
which resets the board; the bootloader then listens at 115200 baud for about
a second (the Uno's: or until bytes it cannot take come; the Mega's: while
bytes keep coming) before the firmware starts. The last close drops DTR when the far end's HUPCL is set (stty hupcl,
the default), so the next open resets again; after stty -hupcl it does not.
The line carries bytes while the far end's bit rate (its termios) is within
4 % of the board's; otherwise each side gets what a receiver at the wrong rate
reads: other bytes and framing errors.

  --com N          link at ports/comN beside the executable, N 1..)" +
           highestPort + " (default " + highestPort + R"()
  --link PATH      link at PATH instead; an existing PATH is refused unless it
                   is a link to a pseudo-terminal that no longer exists
  --board B        uno (the default) or mega2560
  --firmware ELF   the firmware to run (default, on the Uno and the Mega:
                   )" +
           defaults.unoFirmware + R"(
                   )" +
           defaults.mega2560Firmware + R"()
  --bootloader HEX the bootloader in the boot section, 0x7E00 up on the Uno
                   (default )" +
           defaults.unoBootloader + R"(),
                   0x3E000 up on the Mega (default
                   )" +
           defaults.mega2560Bootloader + R"()
  --no-reset       opening the port does not reset the board: a board whose
                   auto-reset is disabled, or one behind a separate adapter
  --di N|walk      levels on pins 2..5 as bits 0..3, 0..15; walk: one pin high
                   at a time, a step a second (the default)
  --a0 V|sine      volts on A0, 0 to 5 (the emulated converter reads V * 1023 / 5);
                   sine: 0 to 5 V over a 10 s period (the default)
  --a1 V|sine      the same for A1; its sine runs a quarter period behind A0's
  --timing         print each answer's turnaround: from the last bit of the
                   request to the first bit of the answer, in emulated cycles;
                   and, for bytes that came in back to back, the cycles the
                   chip was awake for each
  --rs485-de PIN   watch PIN (12, A2..A5) as the firmware's RS-485 driver
                   enable (-DSLAVE_RS485_DE_PIN): print, for each answer, the
                   cycles from its rise to the first start bit and from the end
                   of the last stop bit to its fall, and each byte sent while
                   it was low
  --memory         print, once stopped, the flash and static RAM the firmware
                   takes and the stack's deepest reach since the last reset
                   (the RAM is painted at power-on and at each reset):
                   "memory: flash F bytes, static RAM S bytes, peak stack P
                   bytes, never touched N bytes of R"
  --help           show this text

Numbers are decimal or hexadecimal ($F, 0xF).

Printed, one line for each change, with the emulated time since power-on:
  pin N -> 0|1        a digital output, pins 6..9
  pin N -> PWM D/255  the duty on pin 10 or 11: the compare value while the
                      timer drives the pin, else 0 or 255 by the pin's level
  reset (CAUSE)       the board was reset: DTR rose, or its watchdog ran out
  serial receiver on at B baud, FORMAT
                      the bootloader (117647, 8N1) or the firmware listens;
                      FORMAT is the data bits, the parity (N, E or O) and the
                      stop bits its UART is set to
  inputs a step ahead SIGUSR1 came: the board has run the step, and the
                      inputs have taken it
  the board read N characters at the wrong bit rate (the line at B baud, the
  board at U; F framing errors)
  the far end read ... (the same)
                      a burst of bytes crossed between unmatched bit rates,
                      read as a receiver at the other rate reads them
)";
}
