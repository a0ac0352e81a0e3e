#include "SerialPort.h"

#include "SlaveCore.h"

#include <Arduino.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <string.h>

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

#if defined(SLAVE_PARITY_EVEN)
constexpr uint8_t frameFormat = _BV(UPM01) | _BV(UCSZ01) | _BV(UCSZ00); // 8E1
#elif defined(SLAVE_PARITY_ODD)
constexpr uint8_t frameFormat = _BV(UPM01) | _BV(UPM00) | _BV(UCSZ01) | _BV(UCSZ00); // 8O1
#else
constexpr uint8_t frameFormat = _BV(UCSZ01) | _BV(UCSZ00); // 8N1
#endif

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
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

bool available() {
    return receiveHead != receiveTail;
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
    sendAt = 0;
    sendEnd = length;
    UCSR0B |= _BV(UDRIE0);
}

} // namespace serialPort
