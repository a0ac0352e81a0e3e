// The Arduino board (Uno, Nano or Mega 2560) as the window's Modbus RTU
// slave: the slave core on the board's first serial port, its block on the
// pins, which the Arduino core numbers alike on each board. Unit, base and
// line are set in SlaveSettings.h.
//
// Pins: DI 2..5 are inputs with the internal pull-ups, so an open input reads
// 1 and a switch to GND reads 0; DO 6..9 are outputs; PWM on 10 and 11 through
// analogWrite (0..255); A0 and A1 through analogRead (0..1023 of 5 V).

#include "SlaveSettings.h"
#include "arduino/core/SlaveCore.h"
#include "arduino/firmware/SerialPort.h"

#include <Arduino.h>
#include <avr/sleep.h>

namespace {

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

constexpr uint8_t characterBits = rtuCharacterBits(SLAVE_PARITY != 'N', SLAVE_STOP_BITS);

BoardPins pins;

SlaveConfig configured() {
    SlaveConfig config;
    config.unitId = SLAVE_UNIT_ID;
    config.base = SLAVE_BASE;
    config.baud = SLAVE_BAUD;
    config.characterBits = characterBits;
    return config;
}

SlaveCore slave(pins, configured());
uint8_t answer[slaveAnswerCapacity];

// An answer waits out the frame silence after its request's last stop bit:
// on a bus the other slaves tell one frame from the next by it. The byte that
// ends a request is in once its stop bit has been sampled, half a bit before
// that bit ends; one step of micros() more keeps the wait from coming short.
constexpr uint32_t answerDelayMicros =
    frameSilenceMicros(SLAVE_BAUD, characterBits) + (500000UL + SLAVE_BAUD - 1) / SLAVE_BAUD + 4;
uint8_t heldLength = 0; // of the answer waiting; 0 for none
uint32_t heldSince;     // when the byte that ended its request was there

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

// A request served holds its answer (none for a broadcast). A request that
// ends while an answer still waits was sent over the silence, and its own
// answer, if any, is the one that stands.
void takeBytes(uint8_t count, uint32_t now) {
    for (; count > 0; --count) {
        const SlaveStep step = slave.takeByte(serialPort::read(), now, answer);
        if (step.requestLength > 0) {
            heldLength = static_cast<uint8_t>(step.answerLength);
            heldSince = now;
        }
    }
}

void sendAnswerOnceDue(uint32_t now) {
    if (heldLength > 0 && now - heldSince >= answerDelayMicros) {
        serialPort::send(answer, heldLength);
        heldLength = 0;
    }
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

// One time stamp a pass serves every byte that was in before it; one that comes
// in meanwhile wakes the next pass at once, so the small receive ring never
// overflows, even in a 256-byte frame. With none in, the core looks at the
// time: a silence of 3.5 characters ends a frame. While an answer waits for
// its moment the board stays awake, to send it on time.
void loop() {
    const uint8_t count = serialPort::waiting();
    const uint32_t now = micros();
    if (count > 0)
        takeBytes(count, now);
    else
        slave.poll(now);
    sendAnswerOnceDue(now);
    if (heldLength == 0)
        sleepUntilInterrupt();
}
