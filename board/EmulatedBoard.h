#pragma once
// The firmware on an emulated ATmega328P (simavr): its serial port carried a
// byte per character time each way, its outputs watched, its inputs played
// from outside. Runs only when told to, up to a given cycle: the caller keeps
// it in step with the wall clock.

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

// What the board does that its surroundings see.
class BoardObserver {
public:
    // A digital output, pins 6..9, changed its level.
    virtual void outputChanged(int pin, bool level, double seconds) = 0;
    // The duty on pin 10 or 11 changed (0..255).
    virtual void pwmChanged(int pin, int duty, double seconds) = 0;
    // An answer's first bit left this many cycles after the request's last bit came in.
    virtual void answerBegan(std::uint64_t turnaroundCycles, double seconds) = 0;

protected:
    ~BoardObserver() = default;
};

class EmulatedBoard {
public:
    static constexpr std::uint32_t clockHz = 16'000'000;

    // Loads the ELF and resets the board; throws std::runtime_error when the
    // file is no firmware for it.
    EmulatedBoard(const std::string& firmwarePath, BoardObserver& observer);
    EmulatedBoard(const EmulatedBoard&) = delete;
    EmulatedBoard& operator=(const EmulatedBoard&) = delete;
    ~EmulatedBoard();

    std::uint64_t cycle() const { return avr_->cycle; }
    double seconds() const { return static_cast<double>(avr_->cycle) / clockHz; }

    // Runs the firmware up to the given cycle; throws when it has crashed.
    void runUntil(std::uint64_t cycle);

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
    bool hasTraffic() const { return !toBoard_.empty() || !fromBoard_.empty(); }

    // The firmware has switched its serial receiver on.
    bool listening() const { return avr_regbit_get(avr_, uart_->rxen) != 0; }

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
    struct Outgoing {
        std::uint8_t byte;
        std::uint64_t due; // the cycle its last bit is out
    };

    static avr_cycle_count_t feedNextByte(avr_t* avr, avr_cycle_count_t when, void* board);
    static void uartSent(avr_irq_t* irq, std::uint32_t value, void* board);
    static void outputPinChanged(avr_irq_t* irq, std::uint32_t value, void* pin);

    void connectUart();
    void watchOutputs();
    void connectInputs();
    void feedFront(std::uint64_t now);
    void noteSent(std::uint8_t byte);
    // Cycles one character takes at the line settings the firmware made.
    std::uint64_t characterCycles() const;
    void keepCharacterTime();
    void reportPwmChanges();
    int dutyOf(const PwmPin& pwm) const;

    BoardObserver& observer_;
    avr_t* avr_ = nullptr;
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
    std::uint64_t lastFedCycle_ = 0;
    bool anyFed_ = false;
    bool awaitingAnswer_ = false;
};
