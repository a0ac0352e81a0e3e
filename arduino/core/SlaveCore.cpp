#include "arduino/core/SlaveCore.h"

#include <string.h>

namespace {

// Each byte goes into the CRC of every open start. On the board this is
// avr-libc's _crc16_update (the same polynomial, 0xA001 reflected), 23
// instructions, a fraction of the bit-by-bit loop's time, written out here so
// that it is inlined where the compiler would call it: a call would cost half
// as much again, once for every open start on every byte.
__attribute__((always_inline)) inline uint16_t crcStep(uint16_t crc, uint8_t b) {
#if defined(__AVR__)
    uint8_t t;
    __asm__("eor %A0,%2\n\t"
            "mov %1,%A0\n\t"
            "swap %1\n\t"
            "eor %1,%A0\n\t"
            "mov __tmp_reg__,%1\n\t"
            "lsr %1\n\t"
            "lsr %1\n\t"
            "eor %1,__tmp_reg__\n\t"
            "mov __tmp_reg__,%1\n\t"
            "lsr %1\n\t"
            "eor %1,__tmp_reg__\n\t"
            "andi %1,0x07\n\t"
            "mov __tmp_reg__,%A0\n\t"
            "mov %A0,%B0\n\t"
            "lsr %1\n\t"
            "ror __tmp_reg__\n\t"
            "ror %1\n\t"
            "mov %B0,__tmp_reg__\n\t"
            "eor %A0,%1\n\t"
            "lsr __tmp_reg__\n\t"
            "ror %1\n\t"
            "eor %B0,__tmp_reg__\n\t"
            "eor %A0,%1"
            : "+r"(crc), "=&d"(t)
            : "r"(b)
            : "r0");
    return crc;
#else
    return rtuCrcStep(crc, b);
#endif
}

// Unit, function, address and quantity: what an answer to a multiple write echoes.
constexpr size_t writeEchoHeader = 6;

uint16_t writeLimit(uint8_t offset) {
    return offset == doOffset ? doMaximum : pwmMaximum;
}

// Whether quantity registers (at least one) from offset lie in the block.
bool fitsTheBlock(uint16_t offset, uint16_t quantity) {
    return quantity <= readQuantity && offset <= readQuantity - quantity;
}

// How a request's length follows from its function code: a fixed length, or
// the place of the byte count that tells it (the layout "unit, function, fixed
// part, byte count, that many bytes, CRC"). A function without a request
// layout of its own is taken to carry nothing between its code and the CRC.
struct RequestLayout {
    uint8_t length;  // 0 for a counted layout
    uint8_t countAt; // the byte count's index in a counted layout
};

RequestLayout requestLayout(uint8_t function) {
    switch (function) {
    case fcReadCoils:
    case fcReadDiscreteInputs:
    case fcReadHoldingRegisters:
    case fcReadInputRegisters:
    case fcWriteSingleCoil:
    case fcWriteSingleRegister:
    case fcDiagnostics:
        return {rtuRequestLength, 0};
    case fcWriteMultipleCoils:
    case fcWriteMultipleRegisters:
        return {0, 6};
    case fcReadFileRecord:
    case fcWriteFileRecord:
        return {0, 2};
    case fcMaskWriteRegister:
        return {10, 0};
    case fcReadWriteMultipleRegisters:
        return {0, 10};
    case fcReadFifoQueue:
        return {6, 0};
    case fcEncapsulatedInterface: // device identification
        return {7, 0};
    default: // exception status, event counter and log, server ID, unknown codes
        return {4, 0};
    }
}

// What a candidate's countAt says of a place no start holds, and of one whose
// frame has just ended whole.
constexpr uint8_t freePlace = 0xFF;
constexpr uint8_t completePlace = 0xFE;

// In place, as the ring has no room beside it.
void reverse(uint8_t* first, uint8_t* last) {
    while (first < last && first < --last) {
        const uint8_t b = *first;
        *first++ = *last;
        *last = b;
    }
}

} // namespace

SlaveCore::SlaveCore(SlaveIo& io, const SlaveConfig& config)
    : io_(io), silenceMicros_(frameSilenceMicros(config.baud, config.characterBits)),
      base_(config.base), unitId_(config.unitId) {
    dropAll();
}

// Every byte passes through here, so a frame can only end at the newest one:
// one that ended earlier was taken, or failed its check, on its own last byte.
// The earliest start whose frame ends here whole wins. A start is dead once
// the frame it announces is complete and has failed its CRC, or could never
// fit on the line; when the earliest dies, the bytes up to the next start
// still open begin no frame.
//
// Every place, open or free, is gone through as it lies, which keeps the loop
// to the CRC and a count; which start is earlier matters only on the rare
// byte that tells something, and the numbers of their first bytes tell it.
SlaveStep SlaveCore::takeByte(uint8_t b, uint32_t nowMicros,
                              uint8_t (&answer)[slaveAnswerCapacity]) {
    SlaveStep step;
    lastByteMicros_ = nowMicros;
    keep(b);
    bool anyComplete = false;
    bool earliestDied = false;
    for (Candidate* c = candidates_; c != candidates_ + slaveCandidates; ++c) {
        c->crc = crcStep(c->crc, b);
        if (--c->toGo != 0)
            continue;
        switch (runOut(*c, b)) {
        case Outcome::complete:
            c->countAt = completePlace;
            anyComplete = true;
            break;
        case Outcome::dead:
            earliestDied = earliestDied || c == earliest_;
            c->countAt = freePlace;
            --candidateCount_;
            break;
        case Outcome::open:
            break;
        }
    }
    if (anyComplete) {
        const Candidate& winner = *earliestOf(completePlace);
        if (&winner != earliest_)
            noteRejection(); // an earlier start was still open: its bytes are dropped
        const size_t length = winner.length;
        const uint8_t* request = requestOf(winner);
        dropAll();
        inRejectedRun_ = false;
        serve(request, length, answer, step);
        return step;
    }
    if (earliestDied) {
        noteRejection();
        earliest_ = candidateCount_ > 0 ? earliestOf(0) : nullptr;
    }
    openCandidate(b);
    return step;
}

void SlaveCore::poll(uint32_t nowMicros) {
    // Unsigned difference: right across a wrap of the caller's clock.
    if (hasPendingBytes() && static_cast<uint32_t>(nowMicros - lastByteMicros_) >= silenceMicros_)
        lineSilence();
}

void SlaveCore::lineSilence() {
    if (candidateCount_ > 0 && !inRejectedRun_)
        ++errorCount_; // a frame cut off
    dropAll();
    inRejectedRun_ = false;
}

// A case for each register of the block, the last one taking what lies past
// it (reads never ask for that: they are checked against the block first).
static_assert(errorCountOffset == readQuantity - 1,
              "the error count is the block's last register, the switch's last case");

uint16_t SlaveCore::registerValue(int offset) {
    switch (offset) {
    case diOffset:
        return io_.readDiBits();
    case doOffset:
        return doBits_;
    case pwm10Offset:
        return pwm10_;
    case pwm11Offset:
        return pwm11_;
    case ai0Offset:
        return io_.readAnalogue(0);
    case ai1Offset:
        return io_.readAnalogue(1);
    case receiveCountOffset:
        return receiveCount_;
    case sendCountOffset:
        return sendCount_;
    case errorCountOffset:
    default:
        return errorCount_;
    }
}

void SlaveCore::keep(uint8_t b) {
    window_[windowAt_] = b;
    windowAt_ = (windowAt_ + 1) & (windowRing - 1);
}

// A place whose count of bytes to come has run out: a free one's just runs
// on; an open one has its length told, or its frame ended.
SlaveCore::Outcome SlaveCore::runOut(Candidate& c, uint8_t b) {
    if (c.countAt == freePlace)
        return Outcome::open;
    if (c.length == 0)
        return learnLength(c, b) ? Outcome::open : Outcome::dead;
    return c.crc == 0 ? Outcome::complete : Outcome::dead;
}

// The function code, or the byte count it asked for: the length known, or
// where the count comes. The head is kept for a frame longer than the window,
// whose first bytes will be gone from it by its end. False when the frame
// announced could never fit on the line.
bool SlaveCore::learnLength(Candidate& c, uint8_t b) {
    if (c.countAt == 0) {
        const RequestLayout layout = requestLayout(b);
        c.length = layout.length;
        c.countAt = layout.countAt;
        c.toGo = layout.length ? layout.length - 2 : layout.countAt - 1;
        return true;
    }
    const uint8_t taken = c.countAt + 1;
    c.length = taken + b + rtuCrcLength;
    c.toGo = static_cast<uint8_t>(b + rtuCrcLength);
    if (c.length > slaveWindow) {
        const uint8_t start = windowAt_ - taken;
        for (uint8_t i = 0; i < headLength; ++i)
            c.head[i] = window_[(start + i) & (windowRing - 1)];
    }
    return c.length <= rtuMaxFrame;
}

// The window put in order, the newest byte last, for a request short enough
// to lie in it whole.
const uint8_t* SlaveCore::requestOf(const Candidate& winner) {
    if (winner.length > slaveWindow)
        return winner.head;
    reverse(window_, window_ + windowAt_);
    reverse(window_ + windowAt_, window_ + windowRing);
    reverse(window_, window_ + windowRing);
    windowAt_ = 0;
    return window_ + windowRing - winner.length;
}

// With every place taken, the start whose frame would end last goes (the new
// one included, the latest of equals first); a start whose length is not
// known yet ends soon either way. The earliest start always stays.
void SlaveCore::openCandidate(uint8_t b) {
    ++bytesTaken_;
    Candidate* place = nullptr;
    if (candidateCount_ == slaveCandidates) {
        uint8_t lastToGo = 0;
        uint8_t lastAge = 0;
        for (Candidate& c : candidates_) {
            const uint8_t toGo = c.length != 0 ? c.toGo : 1;
            if (toGo < lastToGo || &c == earliest_)
                continue;
            const uint8_t age = ageOf(c);
            if (toGo == lastToGo && age > lastAge)
                continue;
            place = &c;
            lastToGo = toGo;
            lastAge = age;
        }
        if (lastToGo <= 1)
            return; // the new start goes
        --candidateCount_;
    } else {
        place = candidates_;
        while (place->countAt != freePlace)
            ++place;
    }
    if (candidateCount_++ == 0)
        earliest_ = place;
    place->crc = crcStep(rtuCrcStart, b);
    place->length = 0;
    place->countAt = 0;
    place->toGo = 1; // the function code is next
    place->start = bytesTaken_;
}

// Bytes taken since the start's first, that one not counted: under 256, as
// no frame is longer.
uint8_t SlaveCore::ageOf(const Candidate& c) const {
    return static_cast<uint8_t>(bytesTaken_ - c.start);
}

// The earliest start of those whose countAt is mark, or of all open ones for 0.
SlaveCore::Candidate* SlaveCore::earliestOf(uint8_t mark) {
    Candidate* earliest = nullptr;
    for (Candidate& c : candidates_) {
        const bool counted = mark == 0 ? c.countAt != freePlace : c.countAt == mark;
        if (counted && (!earliest || ageOf(c) > ageOf(*earliest)))
            earliest = &c;
    }
    return earliest;
}

void SlaveCore::dropAll() {
    for (Candidate& c : candidates_)
        c.countAt = freePlace;
    candidateCount_ = 0;
    earliest_ = nullptr;
}

// A run of dropped bytes, however long, is one line error; the run ends
// with the next frame or silence.
void SlaveCore::noteRejection() {
    if (!inRejectedRun_)
        ++errorCount_;
    inRejectedRun_ = true;
}

void SlaveCore::serve(const uint8_t* request, size_t length, uint8_t* answer, SlaveStep& step) {
    const bool broadcast = request[0] == broadcastUnit;
    if (request[0] != unitId_ && !broadcast)
        return;
    ++receiveCount_;
    const size_t answerLength = answerTo(request, broadcast, answer);
    step.requestLength = length;
    if (broadcast)
        return;
    ++sendCount_;
    step.answerLength = answerLength;
}

// A broadcast only writes: reads to everyone are left alone, and what a
// refused broadcast would have answered is never sent.
size_t SlaveCore::answerTo(const uint8_t* request, bool broadcast, uint8_t* answer) {
    switch (request[1]) {
    case fcReadHoldingRegisters:
    case fcReadInputRegisters:
        return broadcast ? 0 : readRegisters(request, answer);
    case fcWriteSingleRegister:
        return writeSingle(request, answer);
    case fcWriteMultipleRegisters:
        return writeMultiple(request, answer);
    default:
        return exception(request, exIllegalFunction, answer);
    }
}

// The block's offset of the register a request begins at: an address below
// the block wraps to past its end, as the block ends by 65535.
uint16_t SlaveCore::offsetIn(const uint8_t* request) const {
    return static_cast<uint16_t>(rtuWord(request + 2) - base_);
}

size_t SlaveCore::readRegisters(const uint8_t* request, uint8_t* answer) {
    const uint16_t quantity = rtuWord(request + 4);
    if (quantity < 1 || quantity > maxReadQuantity)
        return exception(request, exIllegalDataValue, answer);
    const uint16_t offset = offsetIn(request);
    if (!fitsTheBlock(offset, quantity))
        return exception(request, exIllegalDataAddress, answer);
    answer[0] = request[0];
    answer[1] = request[1];
    answer[2] = static_cast<uint8_t>(2 * quantity);
    for (uint8_t i = 0; i < quantity; ++i)
        rtuPutWord(answer + 3 + 2 * i, registerValue(offset + i));
    return rtuAppendCrc(answer, 3 + 2 * static_cast<size_t>(quantity));
}

size_t SlaveCore::writeSingle(const uint8_t* request, uint8_t* answer) {
    const uint16_t offset = offsetIn(request);
    const uint16_t value = rtuWord(request + 4);
    if (const uint8_t refused = refusalOfWrite(offset, value))
        return exception(request, refused, answer);
    store(static_cast<uint8_t>(offset), value);
    memcpy(answer, request, rtuRequestLength); // the answer echoes the request
    return rtuRequestLength;
}

// All or nothing: every register and value is checked before any is stored.
size_t SlaveCore::writeMultiple(const uint8_t* request, uint8_t* answer) {
    const uint16_t quantity = rtuWord(request + 4);
    if (quantity < 1 || quantity > maxWriteQuantity || request[6] != 2 * quantity)
        return exception(request, exIllegalDataValue, answer);
    const uint16_t offset = offsetIn(request);
    if (!fitsTheBlock(offset, quantity))
        return exception(request, exIllegalDataAddress, answer);
    const uint8_t* values = request + 7;
    for (uint8_t i = 0; i < quantity; ++i)
        if (const uint8_t refused = refusalOfWrite(offset + i, rtuWord(values + 2 * i)))
            return exception(request, refused, answer);
    for (uint8_t i = 0; i < quantity; ++i)
        store(static_cast<uint8_t>(offset + i), rtuWord(values + 2 * i));
    memcpy(answer, request, writeEchoHeader);
    return rtuAppendCrc(answer, writeEchoHeader);
}

// Outside the block or read-only: 02; a value the pin cannot take: 03; 0 for
// a write that may go ahead.
uint8_t SlaveCore::refusalOfWrite(uint16_t offset, uint16_t value) const {
    if (offset >= readQuantity || !isWritableOffset(offset))
        return exIllegalDataAddress;
    if (value > writeLimit(static_cast<uint8_t>(offset)))
        return exIllegalDataValue;
    return 0;
}

// Only called with values refusalOfWrite let through, so each fits a byte.
void SlaveCore::store(uint8_t offset, uint16_t value) {
    const auto level = static_cast<uint8_t>(value);
    if (offset == doOffset) {
        doBits_ = level;
        io_.writeDoBits(level);
    } else if (offset == pwm10Offset) {
        pwm10_ = level;
        io_.writePwm(pwm10Pin, level);
    } else {
        pwm11_ = level;
        io_.writePwm(pwm11Pin, level);
    }
}

size_t SlaveCore::exception(const uint8_t* request, uint8_t code, uint8_t* answer) const {
    answer[0] = request[0];
    answer[1] = static_cast<uint8_t>(request[1] | exceptionBit);
    answer[2] = code;
    return rtuAppendCrc(answer, 3);
}
