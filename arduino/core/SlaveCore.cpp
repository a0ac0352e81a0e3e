#include "arduino/core/SlaveCore.h"

#include <string.h>
#if defined(__AVR__)
#include <util/crc16.h>
#endif

namespace {

// Each byte goes into the CRC of every open start: on the board avr-libc's
// few instructions do it (the same polynomial, 0xA001 reflected), a fraction
// of the bit-by-bit loop's time, which counts at the higher bit rates.
uint16_t crcStep(uint16_t crc, uint8_t b) {
#if defined(__AVR__)
    return _crc16_update(crc, b);
#else
    return rtuCrcStep(crc, b);
#endif
}

// Unit, function, address and quantity: what an answer to a multiple write echoes.
constexpr size_t writeEchoHeader = 6;

// Frame length for a layout "unit, function, fixed part, byte count at
// countIndex, that many bytes, CRC".
size_t countedLength(const uint8_t* head, size_t length, size_t countIndex) {
    if (length <= countIndex)
        return 0;
    return countIndex + 1 + head[countIndex] + rtuCrcLength;
}

uint16_t writeLimit(int32_t offset) {
    return offset == doOffset ? doMaximum : pwmMaximum;
}

} // namespace

size_t requestFrameLength(const uint8_t* head, size_t length) {
    if (length < 2)
        return 0;
    switch (head[1]) {
    case fcReadCoils:
    case fcReadDiscreteInputs:
    case fcReadHoldingRegisters:
    case fcReadInputRegisters:
    case fcWriteSingleCoil:
    case fcWriteSingleRegister:
    case fcDiagnostics:
        return rtuRequestLength;
    case fcWriteMultipleCoils:
    case fcWriteMultipleRegisters:
        return countedLength(head, length, 6);
    case fcReadFileRecord:
    case fcWriteFileRecord:
        return countedLength(head, length, 2);
    case fcMaskWriteRegister:
        return 10;
    case fcReadWriteMultipleRegisters:
        return countedLength(head, length, 10);
    case fcReadFifoQueue:
        return 6;
    case fcEncapsulatedInterface: // device identification
        return 7;
    default: // exception status, event counter and log, server ID, unknown codes
        return 4;
    }
}

SlaveCore::SlaveCore(SlaveIo& io, const SlaveConfig& config)
    : io_(io), silenceMicros_(frameSilenceMicros(config.baud, config.characterBits)),
      base_(config.base), unitId_(config.unitId) {}

SlaveStep SlaveCore::takeByte(uint8_t b, uint32_t nowMicros,
                              uint8_t (&answer)[slaveAnswerCapacity]) {
    SlaveStep step;
    lastByteMicros_ = nowMicros;
    keep(b);
    if (const Candidate* winner = advanceCandidates(b)) {
        if (winner != candidates_)
            noteRejection(); // an earlier start was still open: its bytes are dropped
        const size_t length = winner->length;
        const uint8_t* request = requestOf(*winner);
        candidateCount_ = 0;
        inRejectedRun_ = false;
        serve(request, length, answer, step);
        return step;
    }
    dropDeadCandidates();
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
    candidateCount_ = 0;
    inRejectedRun_ = false;
}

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
    memmove(window_, window_ + 1, slaveWindow - 1);
    window_[slaveWindow - 1] = b;
}

// Every byte passes through here, so a frame can only end at the newest one:
// one that ended earlier was taken, or failed its check, on its own last byte.
// The earliest start whose frame ends here whole wins.
const SlaveCore::Candidate* SlaveCore::advanceCandidates(uint8_t b) {
    const Candidate* winner = nullptr;
    for (uint8_t i = 0; i < candidateCount_; ++i) {
        Candidate& c = candidates_[i];
        c.crc = crcStep(c.crc, b);
        if (c.taken < headLength)
            c.head[c.taken] = b;
        ++c.taken;
        // Every length byte comes within the window.
        if (c.length == 0)
            c.length =
                static_cast<uint16_t>(requestFrameLength(window_ + slaveWindow - c.taken, c.taken));
        if (!winner && c.taken == c.length && c.crc == 0)
            winner = &c;
    }
    return winner;
}

const uint8_t* SlaveCore::requestOf(const Candidate& winner) const {
    return winner.length <= slaveWindow ? window_ + slaveWindow - winner.length : winner.head;
}

// A start is dead once the frame it announces is complete (and so has failed
// its CRC) or could never fit on the line. When the earliest dies, the bytes
// up to the next start still open begin no frame.
void SlaveCore::dropDeadCandidates() {
    bool earliestDropped = false;
    for (uint8_t i = candidateCount_; i-- > 0;) {
        const Candidate& c = candidates_[i];
        if (c.length > 0 && (c.taken >= c.length || c.length > rtuMaxFrame)) {
            earliestDropped = earliestDropped || i == 0;
            removeCandidate(i);
        }
    }
    if (earliestDropped)
        noteRejection();
}

// With every place taken, the start whose frame would end last goes (the new
// one included, the latest of equals first); a start whose length is not
// known yet ends soon either way. The earliest start always stays.
void SlaveCore::openCandidate(uint8_t b) {
    if (candidateCount_ == slaveCandidates) {
        uint8_t last = 0;
        size_t lastToGo = 0;
        for (uint8_t i = 1; i < candidateCount_; ++i) {
            const Candidate& c = candidates_[i];
            const size_t toGo = c.length > 0 ? c.length - c.taken : 1;
            if (toGo >= lastToGo) {
                last = i;
                lastToGo = toGo;
            }
        }
        if (lastToGo <= 1)
            return; // the new start goes
        removeCandidate(last);
    }
    Candidate& c = candidates_[candidateCount_++];
    c.taken = 1;
    c.length = 0;
    c.crc = crcStep(rtuCrcStart, b);
    c.head[0] = b;
}

void SlaveCore::removeCandidate(uint8_t at) {
    --candidateCount_;
    memmove(candidates_ + at, candidates_ + at + 1, (candidateCount_ - at) * sizeof(Candidate));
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

size_t SlaveCore::readRegisters(const uint8_t* request, uint8_t* answer) {
    const int32_t address = rtuWord(request + 2);
    const int32_t quantity = rtuWord(request + 4);
    if (quantity < 1 || quantity > maxReadQuantity)
        return exception(request, exIllegalDataValue, answer);
    if (address < base_ || address + quantity > base_ + readQuantity)
        return exception(request, exIllegalDataAddress, answer);
    answer[0] = request[0];
    answer[1] = request[1];
    answer[2] = static_cast<uint8_t>(2 * quantity);
    for (int32_t i = 0; i < quantity; ++i)
        rtuPutWord(answer + 3 + 2 * i, registerValue(static_cast<int>(address - base_ + i)));
    return rtuAppendCrc(answer, 3 + 2 * static_cast<size_t>(quantity));
}

size_t SlaveCore::writeSingle(const uint8_t* request, uint8_t* answer) {
    const int32_t address = rtuWord(request + 2);
    const uint16_t value = rtuWord(request + 4);
    if (const uint8_t refused = refusalOfWrite(address, value))
        return exception(request, refused, answer);
    store(address - base_, value);
    memcpy(answer, request, rtuRequestLength); // the answer echoes the request
    return rtuRequestLength;
}

// All or nothing: every register and value is checked before any is stored.
size_t SlaveCore::writeMultiple(const uint8_t* request, uint8_t* answer) {
    const int32_t address = rtuWord(request + 2);
    const int32_t quantity = rtuWord(request + 4);
    if (quantity < 1 || quantity > maxWriteQuantity || request[6] != 2 * quantity)
        return exception(request, exIllegalDataValue, answer);
    if (address < base_ || address + quantity > base_ + readQuantity)
        return exception(request, exIllegalDataAddress, answer);
    const uint8_t* values = request + 7;
    for (int32_t i = 0; i < quantity; ++i)
        if (const uint8_t refused = refusalOfWrite(address + i, rtuWord(values + 2 * i)))
            return exception(request, refused, answer);
    for (int32_t i = 0; i < quantity; ++i)
        store(address - base_ + i, rtuWord(values + 2 * i));
    memcpy(answer, request, writeEchoHeader);
    return rtuAppendCrc(answer, writeEchoHeader);
}

// Outside the block or read-only: 02; a value the pin cannot take: 03; 0 for
// a write that may go ahead.
uint8_t SlaveCore::refusalOfWrite(int32_t address, uint16_t value) const {
    const int32_t offset = address - base_;
    if (offset < 0 || offset >= readQuantity || !isWritableOffset(offset))
        return exIllegalDataAddress;
    if (value > writeLimit(offset))
        return exIllegalDataValue;
    return 0;
}

// Only called with values refusalOfWrite let through, so each fits a byte.
void SlaveCore::store(int32_t offset, uint16_t value) {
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
