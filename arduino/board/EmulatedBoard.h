#pragma once
// The firmware on an emulated board's chip (simavr: the Uno's ATmega328P or
// the Mega's ATmega2560), a bootloader, where one is given, in its boot
// section started at every reset as the board's fuses have it: its serial port
// carried a byte per character time each way while the far end's bit rate
// matches the board's, and misread as a wire would otherwise; its outputs
// watched, its inputs played from outside. Runs only when told to, up to a
// given cycle: the caller keeps it in step with the wall clock.

#include "arduino/board/BoardLayout.h"
#include "arduino/board/SerialWire.h"

#include <array>
#include <avr_timer.h>
#include <avr_uart.h>
#include <cstdint>
#include <deque>
#include <sim_avr.h>
#include <sim_io.h>
#include <span>
#include <string>
#include <vector>

// One answer under the RS-485 driver enable: how far its edges were from the
// answer's bits, in cycles (negative: a rise after the first start bit, a fall
// before the last stop bit ended).
struct DriverEnableTiming {
    std::int64_t riseToStart;
    std::int64_t stopToFall;
    std::uint64_t bitCycles; // at the firmware's line settings
    int bytesSent;           // while the driver was on; 0: none, and no timing
};

// The firmware's work on bytes that came in back to back: for each, the
// cycles the chip was awake from its arrival to the next byte's (the byte
// that ends the burst, with whatever it sets off, not among them).
struct ReceiveWork {
    int bytes;                // measured
    double meanCycles;        // a byte
    std::uint64_t mostCycles; // for one byte
    std::uint64_t characterCycles;
};

// What the board does that its surroundings see.
class BoardObserver {
public:
    // A digital output, pins 6..9, changed its level.
    virtual void outputChanged(int pin, bool level, double seconds) = 0;
    // The duty on pin 10 or 11 changed (0..255).
    virtual void pwmChanged(int pin, int duty, double seconds) = 0;
    // An answer's first bit left this many cycles after the request's last bit came in.
    virtual void answerBegan(std::uint64_t turnaroundCycles, double seconds) = 0;
    // The chip was reset, for the reason given.
    virtual void wasReset(const char* cause, double seconds) = 0;
    // The serial receiver is on at this bit rate and character shape: new, or changed.
    virtual void listensAt(int baud, const CharacterShape& shape, double seconds) = 0;
    // Characters went across between the far end's bit rate and the board's,
    // which do not match.
    virtual void misread(bool towardBoard, int characters, int framingErrors, int farEndBaud,
                         int boardBaud, double seconds) = 0;
    // The RS-485 driver enable, when watched, fell after an answer.
    virtual void driverEnableCycled(const DriverEnableTiming& timing, double seconds) = 0;
    // A byte began while it was low: on a bus, nobody would hear it.
    virtual void sentWithDriverOff(double seconds) = 0;
    // A burst of bytes has come in, its last one just now.
    virtual void receivedBackToBack(const ReceiveWork& work, double seconds) = 0;

protected:
    ~BoardObserver() = default;
};

// The far end's side of the line, as its termios says.
struct FarEndLine {
    int baud = 38400; // a fresh pseudo-terminal's
    int stopBits = 1;
};

// What the firmware takes of the chip's memory. The RAM above the static data
// is painted at power-on and at every reset; the stack's deepest reach since
// then is the lowest byte no longer painted.
struct MemoryUse {
    std::uint32_t flash;     // code and the initial values of data
    std::uint32_t staticRam; // data and bss
    std::uint32_t peakStack;
    std::uint32_t neverTouched; // between the static data and the stack's deepest reach
    std::uint32_t ram;          // all of it
};

class EmulatedBoard {
public:
    static constexpr std::uint32_t clockHz = 16'000'000;

    // Loads the firmware's ELF below the boot section and the bootloader's
    // Intel hex into it (none when its path is empty: every reset starts the
    // firmware), and powers the board on; throws std::runtime_error when a
    // file is not one for it.
    EmulatedBoard(const std::string& firmwarePath, const std::string& bootloaderPath,
                  const BoardLayout& layout, BoardObserver& observer);
    EmulatedBoard(const EmulatedBoard&) = delete;
    EmulatedBoard& operator=(const EmulatedBoard&) = delete;
    ~EmulatedBoard();

    // Cycles since power-on: simavr's count goes on through resets.
    std::uint64_t cycle() const { return avr_->cycle; }
    double seconds() const { return static_cast<double>(cycle()) / clockHz; }

    // Runs the firmware up to the given cycle; throws when it has crashed.
    void runUntil(std::uint64_t cycle);

    // The RESET pin pulled low and let go: the chip starts at the bootloader
    // with the external reset flag set beside those not yet cleared.
    void resetByPin(const char* cause);

    // The far end's line settings, for the bytes from now on.
    void setFarEnd(const FarEndLine& line) { farEnd_ = line; }

    // Pins 2..5 from bits 0..3.
    void setDiLevels(std::uint8_t bits);
    // The voltage on A0 (channel 0) or A1 (channel 1).
    void setMillivolts(int channel, std::uint32_t millivolts);

    // Bytes from the master: each reaches the board's receiver one character
    // time after the one before, as on the wire.
    void receive(std::span<const std::uint8_t> bytes);
    // Bytes the board has sent whose last bit is out by now.
    std::vector<std::uint8_t> takeSent();

    // Bytes are on their way to the board or from it.
    bool hasTraffic() const { return !toBoard_.empty() || !fromBoard_.empty() || misreadPending(); }

    MemoryUse memoryUse() const;

    // Cycles one bit and one character take at the line settings the firmware made.
    std::uint64_t bitCycles() const;
    std::uint64_t characterCycles() const;

    // Watches an RS-485 driver-enable pin: 12 or A2..A5. Throws on any other.
    void watchDriverEnable(const std::string& pin);

    // The firmware has switched its serial receiver on.
    bool listening() const { return avr_regbit_get(avr_, uart_->rxen) != 0; }
    // The firmware, not the bootloader, has: the Mega's bootloader listens for
    // a second at power-on, where the Uno's starts the firmware at once.
    bool firmwareListening() const { return listening() && avr_->pc < layout_.bootSectionStart; }

private:
    struct OutputPin {
        EmulatedBoard* board;
        int pin;
        bool level;
    };
    struct PwmPin {
        int pin;
        avr_timer_t* timer;
        int comparator;
        int duty;
    };
    struct MisreadTally {
        int characters = 0;
        int framingErrors = 0;
        void add(const ReadCharacter& character) {
            ++characters;
            framingErrors += character.framingError ? 1 : 0;
        }
    };
    struct Outgoing {
        std::uint8_t byte;
        std::uint64_t due; // the cycle its last bit is out
    };

    static avr_cycle_count_t feedNextByte(avr_t* avr, avr_cycle_count_t when, void* board);
    static void uartSent(avr_irq_t* irq, std::uint32_t value, void* board);
    static void watchdogWritten(avr_t* avr, avr_io_addr_t addr, std::uint8_t value, void* board);
    static void outputPinChanged(avr_irq_t* irq, std::uint32_t value, void* pin);
    static void driverEnableChanged(avr_irq_t* irq, std::uint32_t value, void* board);
    void noteDriverEnable(bool level);

    void loadBootloader(const std::string& path);
    void paintRam();
    void connectUart();
    void watchOutputs();
    void connectInputs();
    void feedFront(std::uint64_t now);
    void noteReceiveWork(std::uint64_t now);
    void noteSent(std::uint8_t byte);
    void noteSentWithDriverEnable(std::uint64_t handedOut);
    // The bit rate the UART is set to, as the clock and its divisor give it.
    double boardBaud() const { return static_cast<double>(clockHz) / bitCycles(); }
    CharacterShape uartShape() const;
    double farEndBitCycles() const { return static_cast<double>(clockHz) / farEnd_.baud; }
    CharacterShape farEndShape() const { return {8, false, false, farEnd_.stopBits}; }
    // Within a real receiver's margin of the board's own rate.
    bool ratesAgree() const;
    bool misreadPending() const;
    void runInSteps(std::uint64_t cycle);
    void afterReset(const char* cause);
    void passMisreadToBoard();
    void appendMisreadFromBoard(std::vector<std::uint8_t>& out);
    void tellMisread(bool towardBoard, MisreadTally& tally, const SerialWire& wire,
                     double receiverCharacterCycles);
    void noteListening();
    void keepCharacterTime();
    void reportPwmChanges();
    int dutyOf(const PwmPin& pwm) const;

    const BoardLayout& layout_;
    BoardObserver& observer_;
    avr_t* avr_ = nullptr;
    std::uint32_t flashBytes_ = 0;
    std::uint32_t staticRamBytes_ = 0;
    avr_uart_t* uart_ = nullptr;
    avr_irq_t* uartInput_ = nullptr;
    std::array<avr_irq_t*, 4> diInputs_{};
    std::array<avr_irq_t*, 2> analogueInputs_{};
    std::array<OutputPin, 4> outputs_{};
    std::array<PwmPin, 2> pwms_{};
    // What the inputs were last set to; none at first, so the first setting counts.
    int diLevels_ = -1;
    std::array<std::uint32_t, 2> millivolts_{~0u, ~0u};
    std::deque<std::uint8_t> toBoard_;
    std::deque<Outgoing> fromBoard_;
    avr_run_t normalRun_ = nullptr; // simavr's step, but while a reset is due
    FarEndLine farEnd_;
    SerialWire wireToBoard_;
    SerialWire wireFromBoard_;
    MisreadTally misreadToBoard_;
    MisreadTally misreadFromBoard_;
    int listeningBaud_ = 0;
    CharacterShape listeningShape_;
    int watchdogPrescaler_ = 0;
    std::uint64_t lastFedCycle_ = 0;
    bool anyFed_ = false;
    // Cycles the core has run, not asleep, since power-on.
    std::uint64_t awakeCycles_ = 0;
    struct Burst {
        int fed = 0;                   // bytes back to back so far
        std::uint64_t awakeAtFeed = 0; // at the last of them
        int measured = 0;
        std::uint64_t sum = 0;
        std::uint64_t most = 0;
    } burst_;
    bool awaitingAnswer_ = false;
    // The driver-enable pin, when watched: the answer under way while it is high.
    struct DriverEnable {
        bool watched = false;
        bool level = false;
        std::uint64_t roseAt = 0;
        std::uint64_t firstStart = 0;
        std::uint64_t lastStopEnd = 0;
        int bytesSent = 0;
    } driverEnable_;
};
