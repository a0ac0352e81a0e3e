#pragma once
// The Arduino board's side of the line: finds Modbus RTU requests in the bytes
// it is given and answers them from the nine-register block. The same code
// runs on the board (avr-g++, gnu++11 as the IDE builds a sketch) and in the desktop simulator,
// so it is freestanding: fixed buffers, no heap, no exceptions, only the C
// headers. It includes from the repository's root, the line's words from rtu/.
//
// Framing, as a slave must do it when the bytes themselves are all it has: the
// function code tells a request's length, the CRC confirms it; a request is
// recognised on its last byte, the earliest start whose length ends exactly
// there and whose CRC matches winning, so a request right behind garbage is
// found even when the garbage announced a long frame. Bytes that begin no
// request are dropped. A frame ends, too, with 3.5 character times of silence
// (1750 us above 19200 baud), which the core sees from the time stamps the
// caller gives it.
//
// In little RAM: each byte may begin a request, and each start still open is
// a candidate with its CRC taken as the bytes arrive, so no request is kept
// whole. The last slaveWindow bytes are kept, enough for every request whose
// contents the answer needs; of a longer one (a multiple write of more
// registers than the block has, a function not served) the answer needs only
// its first bytes, which its candidate keeps. At most slaveCandidates starts
// are open at once: the earliest always stays, and when another must go it is
// the one whose frame would end last, which a request behind it would beat
// anyway.
//
// In little time: at 115200 baud a byte comes every 1360 cycles of the board,
// and each goes through every open start. So a byte is kept with one store
// into a ring, the starts stay where they were opened and each knows the
// number of its first byte, which tells which began earlier, and each one's
// length is decided once, on the byte that tells it.
//
// Answers: function 03 and 04 over any part of the block, 06 and 16 for the
// DO and PWM registers; other functions 01, outside the block or read-only
// 02, a bad quantity or a value the pin cannot take 03. A broadcast (unit 0)
// writes but is never answered; frames for other units are ignored.
//
// Counters, each 16 bits and wrapping:
// - receive: frames with a good CRC addressed to this unit or broadcast,
//   counted before the answer is built, so a read sees itself;
// - send: answers sent, normal or exception, counted after the answer is
//   built, so a read does not see its own answer;
// - error: line errors: each run of bytes that begin no frame with a good
//   CRC (a bad CRC, garbage) and each frame cut off by silence.
// Frames for other units count nowhere; exceptions are not line errors.

#include "rtu/ModbusRtu.h"
#include "rtu/RtuLine.h"
#include "rtu/SlaveBlock.h"

#include <stddef.h>
#include <stdint.h>

// The pins of the board, as the block shows them. The firmware reads and
// writes the real pins; the simulator and the tests play them.
class SlaveIo {
public:
    virtual uint16_t readDiBits() = 0;                    // pins 2..5 as bits 0..3
    virtual uint16_t readAnalogue(uint8_t channel) = 0;   // A0 (0) or A1 (1): 0..1023
    virtual void writeDoBits(uint16_t bits) = 0;          // pins 6..9 from bits 0..3
    virtual void writePwm(uint8_t pin, uint8_t duty) = 0; // pin 10 or 11: 0..255

protected:
    ~SlaveIo() = default; // never deleted through this interface
};

struct SlaveConfig {
    uint8_t unitId = 1;
    uint16_t base = 0; // address of the block's first register, 0..65527: the block ends by 65535
    uint32_t baud = 19200;
    uint8_t characterBits = rtuCharacterBits(Parity::none); // 8N1
};

// The longest answer: all nine registers read.
constexpr size_t slaveAnswerCapacity = 3 + 2 * readQuantity + rtuCrcLength;
// The longest request served from its own bytes: a multiple write of the whole block.
constexpr size_t slaveWindow = 7 + 2 * readQuantity + rtuCrcLength;
constexpr size_t slaveCandidates = 8;

// What one byte off the line did.
struct SlaveStep {
    // The length of the request this byte completed, addressed to this unit
    // or broadcast: the last requestLength bytes taken; 0 for none.
    size_t requestLength = 0;
    // Bytes of the answer written to the caller's buffer: 0 when there is
    // nothing to send (no request yet, or a broadcast).
    size_t answerLength = 0;
};

class SlaveCore {
public:
    SlaveCore(SlaveIo& io, const SlaveConfig& config);

    // Takes the next byte off the line, received at nowMicros (any free-running
    // microsecond count, such as micros(); it may wrap). An answer goes to
    // answer[0..step.answerLength), to be sent at once.
    SlaveStep takeByte(uint8_t b, uint32_t nowMicros, uint8_t (&answer)[slaveAnswerCapacity]);

    // To be called while no byte is waiting to be taken: once the frame
    // silence has passed since the last byte taken, what is pending will never
    // complete and is dropped, and a run of dropped bytes ends. Bytes alone
    // never time out: a caller that cannot see the line's timing (a
    // pseudo-terminal written at once) simply does not poll.
    void poll(uint32_t nowMicros);

    // The line has fallen silent (or lost its far end) now, whatever the time.
    void lineSilence();

    // Never false while a run of dropped bytes is open: the last byte of a run
    // stays pending, as it may begin a request.
    bool hasPendingBytes() const { return candidateCount_ > 0; }
    uint32_t silenceMicros() const { return silenceMicros_; }

    // The register at offset 0..readQuantity - 1 of the block, as a read would give it.
    uint16_t registerValue(int offset);

private:
    // A start that may still be a request. Its frame's length is decided once,
    // on the byte that tells it: the function code, or the byte count after it.
    struct Candidate {
        uint16_t crc;    // of the bytes taken
        uint16_t length; // of the frame it announces; 0 while the bytes are too few to tell
        // Bytes to come up to the next one that tells something: the function
        // code, the byte count, or the frame's last byte.
        uint8_t toGo;
        // The byte count's place, once the function code asks for one; values
        // of its own while no start holds the candidate, and once its frame
        // has ended whole.
        uint8_t countAt;
        uint8_t start; // the number of its first byte, as bytesTaken_ counts them
        // Unit, function, address, quantity, byte count: from the window, once
        // the frame is known to be longer than it.
        uint8_t head[7];
    };
    static constexpr uint8_t headLength = sizeof(Candidate::head);

    void keep(uint8_t b);
    enum class Outcome : uint8_t { open, complete, dead };
    Outcome runOut(Candidate& c, uint8_t b);
    bool learnLength(Candidate& c, uint8_t b);
    const uint8_t* requestOf(const Candidate& winner);
    void openCandidate(uint8_t b);
    uint8_t ageOf(const Candidate& c) const;
    Candidate* earliestOf(uint8_t mark);
    void dropAll();
    void noteRejection();
    void serve(const uint8_t* request, size_t length, uint8_t* answer, SlaveStep& step);
    size_t answerTo(const uint8_t* request, bool broadcast, uint8_t* answer);
    size_t readRegisters(const uint8_t* request, uint8_t* answer);
    size_t writeSingle(const uint8_t* request, uint8_t* answer);
    size_t writeMultiple(const uint8_t* request, uint8_t* answer);
    uint16_t offsetIn(const uint8_t* request) const;
    uint8_t refusalOfWrite(uint16_t offset, uint16_t value) const;
    void store(uint8_t offset, uint16_t value);
    size_t exception(const uint8_t* request, uint8_t code, uint8_t* answer) const;

    // The window is a ring, so keeping a byte is one store; it is put in
    // order only when a request in it is served.
    static constexpr uint8_t windowRing = 32;
    static_assert(windowRing >= slaveWindow && (windowRing & (windowRing - 1)) == 0,
                  "the ring holds the window and wraps by a mask");

    SlaveIo& io_;
    uint32_t silenceMicros_;
    uint32_t lastByteMicros_ = 0;
    uint16_t base_;
    uint8_t unitId_;
    bool inRejectedRun_ = false;
    uint8_t candidateCount_ = 0;
    Candidate candidates_[slaveCandidates]; // each where it was opened
    Candidate* earliest_ = nullptr;         // the earliest start open
    uint8_t bytesTaken_ = 0;                // wrapping: only differences count
    uint8_t window_[windowRing] = {};       // the last bytes taken, the next one at windowAt_
    uint8_t windowAt_ = 0;
    uint8_t doBits_ = 0;
    uint8_t pwm10_ = 0;
    uint8_t pwm11_ = 0;
    uint16_t receiveCount_ = 0;
    uint16_t sendCount_ = 0;
    uint16_t errorCount_ = 0;
};
