#include "arduino/board/EmulatedBoard.h"

#include "rtu/SlaveBlock.h"

#include <algorithm>
#include <avr_adc.h>
#include <avr_extint.h>
#include <avr_ioport.h>
#include <avr_watchdog.h>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sim_cycle_timers.h>
#include <sim_elf.h>
#include <sim_hex.h>
#include <stdexcept>
#include <string_view>

// The serial port is bridged here rather than with simavr's uart_pty part:
// that part raises the received bytes into the UART from a thread of its own,
// all at once (the UART's 64-byte FIFO, then XOFF, does the pacing), and
// makes a /tmp/simavr-uart0 link for every board. Here one thread runs
// everything, a byte enters the receiver one character time after the one
// before, so the FIFO never holds more than the hardware's two bytes and no
// flow control is needed, and the link is the caller's.

namespace {

// How far a receiver's bit rate may be from the sender's: about half a bit
// over the ten bits of a character, less the receiver's own sampling.
constexpr double receiverMargin = 0.04;

// Errors only: this simavr warns about timer modes it does not model even
// when the firmware works, as analogWrite does.
void logToStderr(avr_t*, const int level, const char* format, va_list args) {
    if (level > LOG_ERROR)
        return;
    std::fputs("arduino-board: simavr: ", stderr);
    std::vfprintf(stderr, format, args);
}

// The sleep callback would sleep the host for the time the core sleeps;
// the caller paces the board instead.
void noSleep(avr_t*, avr_cycle_count_t) {}

// A sleeping core skips to its next timer: this one ends the skip at the
// cycle asked for, so the board never runs ahead of the wall clock.
avr_cycle_count_t stopSkipping(avr_t*, avr_cycle_count_t, void*) {
    return 0;
}

template <typename Io> Io* findIo(avr_t* avr, const char* kind, char name) {
    for (avr_io_t* io = avr->io_port; io; io = io->next)
        if (std::strcmp(io->kind, kind) == 0 && reinterpret_cast<Io*>(io)->name == name)
            return reinterpret_cast<Io*>(io);
    throw std::runtime_error(std::string("the emulated chip has no ") + kind + " " + name);
}

// Pins 2 and 3 are INT0 and INT1 too: held low, simavr would poll them every
// few cycles for a level interrupt the firmware never enables. Its reset
// brings the polling back.
void stopLevelInterruptPolling(avr_t* avr, const BoardLayout& layout) {
    for (const int interrupt : layout.diInterrupts)
        avr_extint_set_strict_lvl_trig(avr, static_cast<std::uint8_t>(interrupt), 0);
}

// The watchdog's control register and its prescaler bits, WDP3 apart.
constexpr avr_io_addr_t wdtcsr = 0x60;
constexpr std::uint8_t prescalerBits = 0x27;
constexpr std::uint8_t watchdogOn = 0x48; // WDE, WDIE

avr_irq_t* portPinIrq(avr_t* avr, PortPin pin) {
    return avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(pin.port), pin.bit);
}

constexpr std::uint8_t ramPaint = 0xA5;

avr_t* makeBoard(const std::string& firmwarePath, const BoardLayout& layout,
                 std::uint32_t& flashBytes, std::uint32_t& staticRamBytes) {
    elf_firmware_t firmware{};
    if (elf_read_firmware(firmwarePath.c_str(), &firmware) != 0)
        throw std::runtime_error("cannot read the firmware " + firmwarePath);
    if (firmware.flashbase + firmware.flashsize > layout.bootSectionStart) {
        std::free(firmware.flash);
        throw std::runtime_error("the firmware " + firmwarePath +
                                 " reaches into the boot section, " + layout.bootSection);
    }
    flashBytes = firmware.flashsize;
    staticRamBytes = firmware.datasize + firmware.bsssize;
    avr_t* avr = avr_make_mcu_by_name(layout.mcu);
    if (!avr || avr_init(avr) != 0)
        throw std::runtime_error(std::string("simavr has no ") + layout.chip);
    avr_load_firmware(avr, &firmware);
    std::free(firmware.flash);
    // The whole flash holds code: the bootloader above the firmware, and what
    // it writes later.
    avr->codeend = avr->flashend;
    if (!avr->reset_flags.extrf.reg)
        throw std::runtime_error(std::string("this simavr has no reset flags for the ") +
                                 layout.chip);
    avr->frequency = EmulatedBoard::clockHz;
    avr->vcc = avr->avcc = avr->aref = 5000; // millivolts: the boards' 5 V supply
    avr->sleep = noSleep;
    return avr;
}

} // namespace

EmulatedBoard::EmulatedBoard(const std::string& firmwarePath, const std::string& bootloaderPath,
                             const BoardLayout& layout, BoardObserver& observer)
    : layout_(layout), observer_(observer) {
    avr_global_logger_set(logToStderr);
    avr_ = makeBoard(firmwarePath, layout, flashBytes_, staticRamBytes_);
    if (!bootloaderPath.empty())
        loadBootloader(bootloaderPath);
    normalRun_ = avr_->run;
    stopLevelInterruptPolling(avr_, layout_);
    avr_register_io_write(avr_, wdtcsr, watchdogWritten, this);
    paintRam();
    connectUart();
    watchOutputs();
    connectInputs();
}

EmulatedBoard::~EmulatedBoard() {
    avr_terminate(avr_);
    std::free(avr_);
}

// simavr does not read the BOOTRST fuse: the reset address is set here, and
// the power-on start that simavr has made already goes there too. The
// power-on flag stays, so the bootloader starts the firmware at once.
void EmulatedBoard::loadBootloader(const std::string& path) {
    ihex_chunk_p chunks = nullptr;
    const int count = read_ihex_chunks(path.c_str(), &chunks);
    if (count <= 0) {
        free_ihex_chunks(chunks);
        throw std::runtime_error("cannot read the bootloader " + path);
    }
    for (int i = 0; i < count; ++i) {
        const ihex_chunk_t& chunk = chunks[i];
        if (chunk.baseaddr < layout_.bootSectionStart ||
            chunk.baseaddr + chunk.size > avr_->flashend + 1) {
            free_ihex_chunks(chunks);
            throw std::runtime_error("the bootloader " + path + " does not fit the boot section, " +
                                     layout_.bootSection);
        }
        std::memcpy(avr_->flash + chunk.baseaddr, chunk.data, chunk.size);
    }
    free_ihex_chunks(chunks);
    avr_->reset_pc = layout_.bootSectionStart;
    avr_->pc = layout_.bootSectionStart;
}

// At power-on and at every reset: the start-up code fills the static data
// below the paint; the stack grows down from the top into it.
void EmulatedBoard::paintRam() {
    const std::uint32_t staticEnd = avr_->ioend + 1u + staticRamBytes_;
    if (staticEnd <= avr_->ramend)
        std::memset(avr_->data + staticEnd, ramPaint, avr_->ramend + 1u - staticEnd);
}

MemoryUse EmulatedBoard::memoryUse() const {
    const std::uint32_t ramStart = avr_->ioend + 1u;
    const std::uint32_t ramTop = avr_->ramend + 1u;
    const std::uint32_t staticEnd = std::min(ramStart + staticRamBytes_, ramTop);
    std::uint32_t deepest = staticEnd;
    while (deepest < ramTop && avr_->data[deepest] == ramPaint)
        ++deepest;
    return {flashBytes_, staticRamBytes_, ramTop - deepest, deepest - staticEnd, ramTop - ramStart};
}

void EmulatedBoard::connectUart() {
    uart_ = findIo<avr_uart_t>(avr_, "uart", '0');
    // Binary data: no console echo, and no host sleeps while the firmware polls.
    std::uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    uartInput_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            uartSent, this);
}

// Looked up once: a lookup walks the chip's whole list of parts.
void EmulatedBoard::connectInputs() {
    for (std::size_t i = 0; i < diInputs_.size(); ++i)
        diInputs_[i] = portPinIrq(avr_, layout_.diPins[i]);
    for (std::size_t channel = 0; channel < analogueInputs_.size(); ++channel)
        analogueInputs_[channel] =
            avr_io_getirq(avr_, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + static_cast<int>(channel));
}

void EmulatedBoard::watchOutputs() {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        outputs_[i] = {this, firstDoPin + static_cast<int>(i), false};
        avr_irq_register_notify(portPinIrq(avr_, layout_.doPins[i]), outputPinChanged,
                                &outputs_[i]);
    }
    for (std::size_t i = 0; i < pwms_.size(); ++i) {
        const PwmOutput& pwm = layout_.pwmPins[i];
        pwms_[i] = {pwm.pin, findIo<avr_timer_t>(avr_, "timer", pwm.timer), pwm.comparator, 0};
    }
}

void EmulatedBoard::watchDriverEnable(const std::string& pin) {
    for (const NamedPin& named : layout_.driverEnablePins) {
        if (named.name == pin) {
            driverEnable_.watched = true;
            avr_irq_register_notify(portPinIrq(avr_, named.at), driverEnableChanged, this);
            return;
        }
    }
    throw std::runtime_error("no driver-enable pin " + pin + ": 12 or A2..A5");
}

void EmulatedBoard::driverEnableChanged(avr_irq_t*, std::uint32_t value, void* board) {
    static_cast<EmulatedBoard*>(board)->noteDriverEnable(value != 0);
}

// A fall ends the answer: how far the pin's edges were from its first start
// bit and its last stop bit.
void EmulatedBoard::noteDriverEnable(bool level) {
    DriverEnable& de = driverEnable_;
    if (level == de.level)
        return;
    de.level = level;
    const std::uint64_t now = cycle();
    if (level) {
        de.roseAt = now;
        de.bytesSent = 0;
        return;
    }
    const auto signedCycles = [](std::uint64_t from, std::uint64_t to) {
        return static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from);
    };
    observer_.driverEnableCycled({de.bytesSent ? signedCycles(de.roseAt, de.firstStart) : 0,
                                  de.bytesSent ? signedCycles(de.lastStopEnd, now) : 0, bitCycles(),
                                  de.bytesSent},
                                 seconds());
}

void EmulatedBoard::runUntil(std::uint64_t target) {
    runInSteps(target);
    keepCharacterTime();
    passMisreadToBoard();
    noteListening();
    reportPwmChanges();
}

// When the watchdog runs out, simavr puts a step of its own in place of the
// next instruction that resets the chip, clearing the reset flags but the
// watchdog's: the flags not yet cleared are put back, as the hardware keeps
// them. A reset drops every cycle timer.
void EmulatedBoard::runInSteps(std::uint64_t target) {
    const avr_io_addr_t resetFlags = avr_->reset_flags.extrf.reg;
    bool armed = false;
    while (cycle() < target) {
        if (!armed)
            avr_cycle_timer_register(avr_, target - cycle(), stopSkipping, nullptr);
        armed = true;
        const bool resetStep = avr_->run != normalRun_;
        const std::uint8_t flags = avr_->data[resetFlags];
        const bool awake = avr_->state == cpu_Running;
        const std::uint64_t before = cycle();
        const int state = avr_run(avr_);
        if (awake)
            awakeCycles_ += cycle() - before;
        if (state == cpu_Done || state == cpu_Crashed)
            throw std::runtime_error("the firmware stopped at cycle " + std::to_string(cycle()));
        if (resetStep && avr_->run == normalRun_) {
            avr_->data[resetFlags] |= flags;
            afterReset("watchdog");
            armed = false;
        }
    }
}

void EmulatedBoard::resetByPin(const char* cause) {
    const avr_io_addr_t resetFlags = avr_->reset_flags.extrf.reg;
    const std::uint8_t flags = avr_->data[resetFlags];
    avr_reset(avr_);
    avr_->data[resetFlags] = flags;
    avr_regbit_set(avr_, avr_->reset_flags.extrf);
    afterReset(cause);
}

// After a reset the inputs are set again when the world is next played, the
// character the transmitter was sending is cut off, and bytes still on their
// way in keep coming.
void EmulatedBoard::afterReset(const char* cause) {
    stopLevelInterruptPolling(avr_, layout_);
    paintRam();
    // A reset clears the pin registers the inputs' IRQs set, and simavr skips
    // a raise that repeats an IRQ's value: the inputs are raised anew.
    diLevels_ = -1;
    millivolts_ = {~0u, ~0u};
    for (avr_irq_t* input : diInputs_)
        input->value = ~input->value;
    for (avr_irq_t* input : analogueInputs_)
        input->value = ~input->value;
    const std::uint64_t now = cycle();
    while (!fromBoard_.empty() && fromBoard_.back().due > now)
        fromBoard_.pop_back();
    awaitingAnswer_ = false;
    listeningBaud_ = 0;
    watchdogPrescaler_ = avr_->data[wdtcsr] & prescalerBits;
    if (!toBoard_.empty()) {
        const std::uint64_t lineFree = lastFedCycle_ + characterCycles();
        avr_cycle_timer_register(avr_, lineFree > now ? lineFree - now : 1, feedNextByte, this);
    }
    observer_.wasReset(cause, seconds());
}

void EmulatedBoard::noteListening() {
    if (!listening()) {
        listeningBaud_ = 0;
        return;
    }
    const int baud = static_cast<int>(std::lround(boardBaud()));
    const CharacterShape shape = uartShape();
    if (baud == listeningBaud_ && shape == listeningShape_)
        return;
    listeningBaud_ = baud;
    listeningShape_ = shape;
    observer_.listensAt(baud, shape, seconds());
}

bool EmulatedBoard::ratesAgree() const {
    return std::fabs(farEnd_.baud / boardBaud() - 1.0) <= receiverMargin;
}

bool EmulatedBoard::misreadPending() const {
    const auto now = static_cast<double>(cycle());
    return wireToBoard_.freeAt() > now || wireFromBoard_.freeAt() > now;
}

void EmulatedBoard::passMisreadToBoard() {
    const auto now = static_cast<double>(cycle());
    const auto bit = static_cast<double>(bitCycles());
    for (const ReadCharacter& character : wireToBoard_.readUntil(now, bit, uartShape())) {
        misreadToBoard_.add(character);
        avr_raise_irq(uartInput_, character.byte | (character.framingError ? UART_INPUT_FE : 0));
    }
    tellMisread(true, misreadToBoard_, wireToBoard_, bit * uartShape().bitCount());
}

// Told once a burst is over: when no character can still come out of it.
void EmulatedBoard::tellMisread(bool towardBoard, MisreadTally& tally, const SerialWire& wire,
                                double receiverCharacterCycles) {
    if (tally.characters == 0 ||
        static_cast<double>(cycle()) < wire.freeAt() + receiverCharacterCycles)
        return;
    observer_.misread(towardBoard, tally.characters, tally.framingErrors, farEnd_.baud,
                      static_cast<int>(std::lround(boardBaud())), seconds());
    tally = {};
}

void EmulatedBoard::appendMisreadFromBoard(std::vector<std::uint8_t>& out) {
    const std::vector<ReadCharacter> read =
        wireFromBoard_.readUntil(static_cast<double>(cycle()), farEndBitCycles(), farEndShape());
    // The Uno's USB bridge passes on every byte its UART reads, framing
    // error or not: the host's termios has no say.
    for (const ReadCharacter& character : read) {
        misreadFromBoard_.add(character);
        out.push_back(character.byte);
    }
    tellMisread(false, misreadFromBoard_, wireFromBoard_,
                farEndBitCycles() * farEndShape().bitCount());
}

void EmulatedBoard::setDiLevels(std::uint8_t bits) {
    if (bits == diLevels_)
        return;
    diLevels_ = bits;
    // Driven from outside, so the firmware's pull-ups do not lift a low pin;
    // a port at a time, each of the four pins on its own bit.
    for (const PortPin& at : layout_.diPins) {
        avr_ioport_external_t drive{};
        drive.name = at.port;
        for (std::size_t i = 0; i < layout_.diPins.size(); ++i) {
            if (layout_.diPins[i].port != at.port)
                continue;
            drive.mask |= 1u << layout_.diPins[i].bit;
            drive.value |= ((bits >> i) & 1u) << layout_.diPins[i].bit;
        }
        avr_ioctl(avr_, AVR_IOCTL_IOPORT_SET_EXTERNAL(at.port), &drive);
    }
    for (std::size_t i = 0; i < diInputs_.size(); ++i)
        avr_raise_irq(diInputs_[i], (bits >> i) & 1u);
}

void EmulatedBoard::setMillivolts(int channel, std::uint32_t millivolts) {
    std::uint32_t& applied = millivolts_[static_cast<std::size_t>(channel)];
    if (millivolts == applied)
        return;
    applied = millivolts;
    avr_raise_irq(analogueInputs_[static_cast<std::size_t>(channel)], millivolts);
}

void EmulatedBoard::receive(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return;
    if (!ratesAgree()) {
        // Sent back to back at the far end's rate, read at the board's.
        const auto now = static_cast<double>(cycle());
        for (const std::uint8_t byte : bytes)
            wireToBoard_.send(byte, std::fmax(now, wireToBoard_.freeAt()), farEndBitCycles(),
                              farEndShape());
        return;
    }
    const bool lineWasIdle = toBoard_.empty();
    toBoard_.insert(toBoard_.end(), bytes.begin(), bytes.end());
    if (!lineWasIdle)
        return; // the feeding under way takes them
    const std::uint64_t now = cycle();
    const std::uint64_t lineFree = anyFed_ ? lastFedCycle_ + characterCycles() : 0;
    if (lineFree > now) {
        avr_cycle_timer_register(avr_, lineFree - now, feedNextByte, this);
        return;
    }
    feedFront(now);
    if (!toBoard_.empty())
        avr_cycle_timer_register(avr_, characterCycles(), feedNextByte, this);
}

avr_cycle_count_t EmulatedBoard::feedNextByte(avr_t*, avr_cycle_count_t when, void* board) {
    auto* self = static_cast<EmulatedBoard*>(board);
    self->feedFront(when);
    return self->toBoard_.empty() ? 0 : when + self->characterCycles();
}

// The byte's first bit goes on the wire now: the UART has it a character later.
void EmulatedBoard::feedFront(std::uint64_t now) {
    noteReceiveWork(now);
    const std::uint8_t byte = toBoard_.front();
    toBoard_.pop_front();
    lastFedCycle_ = now;
    anyFed_ = true;
    awaitingAnswer_ = true;
    avr_raise_irq(uartInput_, byte);
}

// A byte fed a character after the one before arrives as the next is fed:
// the cycles awake between two feeds are the work on the byte that arrived
// at the first of them. The burst is told once its last byte is fed.
void EmulatedBoard::noteReceiveWork(std::uint64_t now) {
    Burst& b = burst_;
    const bool backToBack = anyFed_ && now == lastFedCycle_ + characterCycles();
    if (!backToBack)
        b = {};
    if (b.fed >= 2) {
        const std::uint64_t work = awakeCycles_ - b.awakeAtFeed;
        ++b.measured;
        b.sum += work;
        b.most = std::max(b.most, work);
    }
    ++b.fed;
    b.awakeAtFeed = awakeCycles_;
    if (toBoard_.size() == 1 && b.measured > 0)
        observer_.receivedBackToBack(
            {b.measured, static_cast<double>(b.sum) / b.measured, b.most, characterCycles()},
            seconds());
}

std::vector<std::uint8_t> EmulatedBoard::takeSent() {
    std::vector<std::uint8_t> out;
    while (!fromBoard_.empty() && fromBoard_.front().due <= cycle()) {
        out.push_back(fromBoard_.front().byte);
        fromBoard_.pop_front();
    }
    appendMisreadFromBoard(out);
    return out;
}

// The firmware wrote the byte to an idle transmitter, or the one before it has
// just left: its first bit goes out now.
void EmulatedBoard::uartSent(avr_irq_t*, std::uint32_t value, void* board) {
    static_cast<EmulatedBoard*>(board)->noteSent(static_cast<std::uint8_t>(value));
}

void EmulatedBoard::noteSent(std::uint8_t byte) {
    const std::uint64_t now = cycle();
    if (!ratesAgree()) {
        wireFromBoard_.send(byte, static_cast<double>(now), static_cast<double>(bitCycles()),
                            uartShape());
        return;
    }
    const std::uint64_t character = characterCycles();
    fromBoard_.push_back({byte, now + character});
    if (driverEnable_.watched)
        noteSentWithDriverEnable(now);
    const std::uint64_t requestEnd = lastFedCycle_ + character;
    if (awaitingAnswer_ && toBoard_.empty() && now >= requestEnd) {
        awaitingAnswer_ = false;
        observer_.answerBegan(now - requestEnd, seconds());
    }
}

// This simavr takes a new watchdog timeout only at the next WDR, so
// Optiboot's way out (a 16 ms timeout, then a loop that waits for it) would
// wait out the second it had set before. Called after simavr's own handler:
// a changed timeout starts at once, about as the hardware's counter runs on.
void EmulatedBoard::watchdogWritten(avr_t* avr, avr_io_addr_t, std::uint8_t, void* board) {
    auto* self = static_cast<EmulatedBoard*>(board);
    const std::uint8_t control = avr->data[wdtcsr];
    const int prescaler = control & prescalerBits;
    if ((control & watchdogOn) && prescaler != self->watchdogPrescaler_)
        avr_ioctl(avr, AVR_IOCTL_WATCHDOG_RESET, nullptr);
    self->watchdogPrescaler_ = prescaler;
}

// A byte that waited in the data register starts as the one before ends;
// simavr hands it out from its timer a few cycles after that, when it is done
// with the instruction under way. The cycle it was written to an idle
// transmitter is its own.
void EmulatedBoard::noteSentWithDriverEnable(std::uint64_t handedOut) {
    DriverEnable& de = driverEnable_;
    if (!de.level) {
        observer_.sentWithDriverOff(seconds());
        return;
    }
    const bool waited = de.bytesSent > 0 && handedOut < de.lastStopEnd + bitCycles() / 2;
    const std::uint64_t start = waited ? de.lastStopEnd : handedOut;
    if (de.bytesSent++ == 0)
        de.firstStart = start;
    de.lastStopEnd = start + characterCycles();
}

void EmulatedBoard::outputPinChanged(avr_irq_t*, std::uint32_t value, void* pin) {
    auto* output = static_cast<OutputPin*>(pin);
    const bool level = value != 0;
    if (level == output->level)
        return;
    output->level = level;
    output->board->observer_.outputChanged(output->pin, level, output->board->seconds());
}

std::uint64_t EmulatedBoard::bitCycles() const {
    const avr_uart_t& u = *uart_;
    const std::uint32_t ubrr = avr_regbit_get(avr_, u.ubrrl) | avr_regbit_get(avr_, u.ubrrh) << 8;
    return (ubrr + 1u) * (avr_regbit_get(avr_, u.u2x) ? 8u : 16u);
}

CharacterShape EmulatedBoard::uartShape() const {
    const avr_uart_t& u = *uart_;
    constexpr int dataBitsOf[] = {5, 6, 7, 8, 8, 8, 8, 9};
    const int parity = (avr_->data[u.r_ucsrc] >> 4) & 3; // UPM01:0: 2 even, 3 odd
    return {dataBitsOf[avr_regbit_get(avr_, u.ucsz) | avr_regbit_get(avr_, u.ucsz2) << 2],
            parity >= 2, parity == 3, 1 + avr_regbit_get(avr_, u.usbs)};
}

std::uint64_t EmulatedBoard::characterCycles() const {
    return bitCycles() * static_cast<std::uint64_t>(uartShape().bitCount());
}

// simavr counts a parity bit in every character, parity or none: its
// character time is put right from the settings the firmware made.
void EmulatedBoard::keepCharacterTime() {
    uart_->cycles_per_byte = characterCycles();
}

// The duty the pin carries: the compare value while the timer drives it
// (non-inverting PWM, as analogWrite sets it), else all or nothing by the
// pin's own level.
int EmulatedBoard::dutyOf(const PwmPin& pwm) const {
    const avr_timer_comp_t& comparator = pwm.timer->comp[pwm.comparator];
    if (avr_regbit_get(avr_, comparator.com) == avr_timer_com_clear)
        return avr_->data[comparator.r_ocr];
    return avr_regbit_get(avr_, comparator.com_pin) ? pwmMaximum : 0;
}

void EmulatedBoard::reportPwmChanges() {
    for (PwmPin& pwm : pwms_) {
        const int duty = dutyOf(pwm);
        if (duty == pwm.duty)
            continue;
        pwm.duty = duty;
        observer_.pwmChanged(pwm.pin, duty, seconds());
    }
}
