// The Arduino board (Uno, Nano or Mega 2560) as the window's Modbus RTU
// slave: the slave core on the board's first serial port, its block on the
// pins, which the Arduino core numbers alike on each board. Unit, base and
// line come from the build (SLAVE_UNIT_ID, SLAVE_BASE, SLAVE_BAUD,
// SLAVE_PARITY_*).
//
// Pins: DI 2..5 are inputs with the internal pull-ups, so an open input reads
// 1 and a switch to GND reads 0; DO 6..9 are outputs; PWM on 10 and 11 through
// analogWrite (0..255); A0 and A1 through analogRead (0..1023 of 5 V).

#include "arduino/core/SlaveCore.h"
#include "arduino/firmware/SerialPort.h"

#include <Arduino.h>
#include <avr/sleep.h>

namespace {

#if defined(SLAVE_PARITY_EVEN)
constexpr Parity parity = Parity::even;
#elif defined(SLAVE_PARITY_ODD)
constexpr Parity parity = Parity::odd;
#else
constexpr Parity parity = Parity::none;
#endif

class BoardPins final : public SlaveIo {
public:
    uint16_t readDiBits() override {
        uint16_t bits = 0;
        for (uint8_t i = 0; i < pinsPerRegister; ++i)
            if (digitalRead(firstDiPin + i) == HIGH)
                bits |= 1u << i;
        return bits;
    }

    uint16_t readAnalogue(uint8_t channel) override {
        return static_cast<uint16_t>(analogRead(A0 + channel));
    }

    void writeDoBits(uint16_t bits) override {
        for (uint8_t i = 0; i < pinsPerRegister; ++i)
            digitalWrite(firstDoPin + i, bits & (1u << i) ? HIGH : LOW);
    }

    void writePwm(uint8_t pin, uint8_t duty) override { analogWrite(pin, duty); }
};

BoardPins pins;
SlaveCore slave(pins, SlaveConfig{SLAVE_UNIT_ID, SLAVE_BASE, SLAVE_BAUD, rtuCharacterBits(parity)});
uint8_t answer[slaveAnswerCapacity];

// Idle until an interrupt: a byte received, one sent, or the clock's tick
// each 1.024 ms, which keeps the silence that ends a frame in view. Interrupts
// stay off from the last look at the receive buffer until the sleep begins,
// so a byte that comes in between wakes the board at once.
void sleepUntilInterrupt() {
    set_sleep_mode(SLEEP_MODE_IDLE);
    noInterrupts();
    if (serialPort::available()) {
        interrupts();
        return;
    }
    sleep_enable();
    interrupts(); // takes effect after the next instruction: the sleep
    sleep_cpu();
    sleep_disable();
}

void startPwm(uint8_t pin) {
    analogWrite(pin, 0);
    pinMode(pin, OUTPUT);
}

} // namespace

void setup() {
    for (uint8_t i = 0; i < pinsPerRegister; ++i) {
        pinMode(firstDiPin + i, INPUT_PULLUP);
        digitalWrite(firstDoPin + i, LOW);
        pinMode(firstDoPin + i, OUTPUT);
    }
    startPwm(pwm10Pin);
    startPwm(pwm11Pin);
    serialPort::begin();
}

// Every byte waiting is taken on each pass, so the small receive ring never
// overflows, even in a 256-byte frame. With none waiting, the core looks at
// the time: a silence of 3.5 characters ends a frame.
void loop() {
    while (serialPort::available()) {
        const uint8_t b = serialPort::read();
        const SlaveStep step = slave.takeByte(b, micros(), answer);
        if (step.answerLength > 0)
            serialPort::send(answer, static_cast<uint8_t>(step.answerLength));
    }
    slave.poll(micros());
    sleepUntilInterrupt();
}
