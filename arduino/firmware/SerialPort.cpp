#include "arduino/firmware/SerialPort.h"

#include "SlaveSettings.h"
#include "arduino/core/SlaveCore.h"

#include <Arduino.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <string.h>
#include <util/atomic.h>

// The ATmega2560 names its first UART's vectors by number.
#if defined(USART0_RX_vect)
#define SLAVE_UART_RX_vect USART0_RX_vect
#define SLAVE_UART_UDRE_vect USART0_UDRE_vect
#define SLAVE_UART_TX_vect USART0_TX_vect
#else
#define SLAVE_UART_RX_vect USART_RX_vect
#define SLAVE_UART_UDRE_vect USART_UDRE_vect
#define SLAVE_UART_TX_vect USART_TX_vect
#endif

namespace {

// 8 data bits, the parity and the stop bits set.
#if SLAVE_PARITY == 'E'
constexpr uint8_t parityBits = _BV(UPM01);
#elif SLAVE_PARITY == 'O'
constexpr uint8_t parityBits = _BV(UPM01) | _BV(UPM00);
#else
constexpr uint8_t parityBits = 0;
#endif
constexpr uint8_t stopBits = SLAVE_STOP_BITS == 2 ? _BV(USBS0) : 0;
constexpr uint8_t frameFormat = parityBits | stopBits | _BV(UCSZ01) | _BV(UCSZ00);

// The divisor as the core's Serial.begin works it out, so the line keeps its
// exact rate: double speed, but at 57600 on 16 MHz (the old bootloaders' rate)
// and where the divisor would not fit.
constexpr uint32_t doubleSpeedDivisor = (F_CPU / 4 / SLAVE_BAUD - 1) / 2;
constexpr bool doubleSpeed =
    !((F_CPU == 16000000UL && SLAVE_BAUD == 57600) || doubleSpeedDivisor > 4095);
constexpr uint16_t divisor = doubleSpeed ? doubleSpeedDivisor : (F_CPU / 8 / SLAVE_BAUD - 1) / 2;

// Room for what comes in while an answer is built: a few characters even at
// 115200 baud. A power of two keeps the wrap cheap.
constexpr uint8_t receiveSize = 16;
volatile uint8_t received[receiveSize];
volatile uint8_t receiveHead = 0;
uint8_t receiveTail = 0;

uint8_t sending[slaveAnswerCapacity];
volatile uint8_t sendAt = 0;
volatile uint8_t sendEnd = 0;

#if defined(SLAVE_RS485_DE_PIN)
// The transceiver's driver enable: on just before the first start bit of an
// answer, off once the last stop bit has left. The port and bit are looked up
// once, so switching takes a couple of cycles, in an interrupt too.
volatile uint8_t* driverPort;
uint8_t driverMask;

void setUpDriverEnable() {
    digitalWrite(SLAVE_RS485_DE_PIN, LOW);
    pinMode(SLAVE_RS485_DE_PIN, OUTPUT);
    driverPort = portOutputRegister(digitalPinToPort(SLAVE_RS485_DE_PIN));
    driverMask = digitalPinToBitMask(SLAVE_RS485_DE_PIN);
}

// Transmit complete comes only once the shift register has sent its stop bit
// and nothing waits in the data register (data register empty comes a
// character earlier). All bytes handed over is checked too: a transmitter
// left idle for a moment in mid-answer keeps its driver.
ISR(SLAVE_UART_TX_vect) {
    if (sendAt == sendEnd && (UCSR0A & _BV(UDRE0)))
        *driverPort &= ~driverMask;
}

constexpr uint8_t transmitCompleteInterrupt = _BV(TXCIE0);
#else
constexpr uint8_t transmitCompleteInterrupt = 0;
#endif

} // namespace

// A character with a parity error is dropped, as the core's Serial does.
ISR(SLAVE_UART_RX_vect) {
    const bool parityError = UCSR0A & _BV(UPE0);
    const uint8_t b = UDR0;
    const uint8_t next = (receiveHead + 1) % receiveSize;
    if (!parityError && next != receiveTail) {
        received[receiveHead] = b;
        receiveHead = next;
    }
}

ISR(SLAVE_UART_UDRE_vect) {
    UDR0 = sending[sendAt++];
    if (sendAt == sendEnd)
        UCSR0B &= ~_BV(UDRIE0);
}

namespace serialPort {

void begin() {
    UBRR0 = divisor;
    UCSR0A = doubleSpeed ? _BV(U2X0) : 0;
    UCSR0C = frameFormat;
#if defined(SLAVE_RS485_DE_PIN)
    setUpDriverEnable();
#endif
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0) | transmitCompleteInterrupt;
}

bool available() {
    return receiveHead != receiveTail;
}

uint8_t waiting() {
    return static_cast<uint8_t>(receiveHead - receiveTail) % receiveSize;
}

uint8_t read() {
    const uint8_t b = received[receiveTail];
    receiveTail = (receiveTail + 1) % receiveSize;
    return b;
}

void send(const uint8_t* bytes, uint8_t length) {
    while (UCSR0B & _BV(UDRIE0)) {
    }
    memcpy(sending, bytes, length);
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        sendAt = 0;
        sendEnd = length;
#if defined(SLAVE_RS485_DE_PIN)
        *driverPort |= driverMask;
#endif
        UCSR0B |= _BV(UDRIE0);
    }
}

} // namespace serialPort
