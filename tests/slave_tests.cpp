// The board's slave core as the firmware runs it: its pins played by the
// test, its time given in microseconds as micros() gives it. What the core
// answers is covered through the simulator in sim_tests; here is what only
// the board sees: the pins it drives and reads, the silence it decides from
// time stamps, and the fixed buffers it works in.

#include "arduino/core/SlaveCore.h"
#include "tests/fixtures/Frames.h"
#include "tests/fixtures/HexBytes.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Pins that hold what the test sets and record what the core writes.
class PlayedPins : public SlaveIo {
public:
    std::uint16_t diBits = 0;
    std::uint16_t analogue[2] = {0, 0};
    std::vector<std::string> writes; // "DO 5", "PWM 10 200"

    std::uint16_t readDiBits() override { return diBits; }
    std::uint16_t readAnalogue(std::uint8_t channel) override { return analogue[channel]; }
    void writeDoBits(std::uint16_t bits) override {
        writes.push_back("DO " + std::to_string(bits));
    }
    void writePwm(std::uint8_t pin, std::uint8_t duty) override {
        writes.push_back("PWM " + std::to_string(pin) + " " + std::to_string(duty));
    }
};

class Board : public ::testing::Test {
protected:
    explicit Board(SlaveConfig config = {}) : core(pins, config) {}

    // The answers to the bytes, all received at now.
    std::vector<Bytes> feed(const Bytes& bytes, std::uint32_t now = 0) {
        std::vector<Bytes> answers;
        for (std::uint8_t b : bytes) {
            const SlaveStep step = core.takeByte(b, now, answer);
            if (step.answerLength > 0)
                answers.emplace_back(answer, answer + step.answerLength);
        }
        return answers;
    }

    Bytes answerTo(const Bytes& request) {
        const auto answers = feed(request);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? Bytes{} : answers[0];
    }

    std::uint16_t registerAt(const Bytes& readAnswer, int offset) {
        return rtuWord(&readAnswer[3 + 2 * offset]);
    }

    PlayedPins pins;
    SlaveCore core;
    std::uint8_t answer[slaveAnswerCapacity];
};

TEST_F(Board, WritesDriveThePinsInOrderAndRefusedOnesDriveNone) {
    struct Case {
        const char* what;
        Bytes request;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"DO", writeRequestFrame(1, 0, doOffset, 0x0A), {"DO 10"}},
        {"PWM 10", writeRequestFrame(1, 0, pwm10Offset, 255), {"PWM 10 255"}},
        {"PWM 11", writeRequestFrame(1, 0, pwm11Offset, 7), {"PWM 11 7"}},
        {"all three at once",
         writeMultipleFrame(1, doOffset, {3, 128, 0}),
         {"DO 3", "PWM 10 128", "PWM 11 0"}},
        {"a broadcast", writeRequestFrame(broadcastUnit, 0, pwm11Offset, 9), {"PWM 11 9"}},
        {"DO bit 4", writeRequestFrame(1, 0, doOffset, 0x10), {}},
        {"PWM 256", writeRequestFrame(1, 0, pwm10Offset, 256), {}},
        {"one value of three too big", writeMultipleFrame(1, doOffset, {3, 128, 256}), {}},
        {"a read-only register", writeRequestFrame(1, 0, diOffset, 1), {}},
        {"another unit", writeRequestFrame(2, 0, doOffset, 1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pins.writes.clear();
        feed(c.request);
        EXPECT_EQ(pins.writes, c.writes);
    }
}

TEST_F(Board, ReadsTakeThePinsAsTheyAreWhenTheRequestEnds) {
    pins.diBits = 0x09;
    pins.analogue[0] = 1023;
    pins.analogue[1] = 517;
    const Bytes read = readRequestFrame(1, 0);
    feed(Bytes(read.begin(), read.end() - 1));
    pins.diBits = 0x06; // changed before the last byte came in
    const Bytes whole = answerTo(Bytes(read.end() - 1, read.end()));
    ASSERT_EQ(whole.size(), slaveAnswerCapacity); // the longest answer fills the buffer
    EXPECT_TRUE(rtuCrcMatches(whole.data(), whole.size()));
    EXPECT_EQ(registerAt(whole, diOffset), 0x06);
    EXPECT_EQ(registerAt(whole, ai0Offset), 1023);
    EXPECT_EQ(registerAt(whole, ai1Offset), 517);

    const Bytes a1 = answerTo(readRequestFrame(1, fcReadInputRegisters, ai1Offset, 1));
    EXPECT_EQ(a1.size(), 7u);
    EXPECT_EQ(registerAt(a1, 0), 517);
}

TEST_F(Board, TheStepTellsTheLengthOfTheRequestServed) {
    const Bytes garbage = fromHex("FF0103");
    const Bytes write = writeRequestFrame(1, 0, pwm10Offset, 1);
    const Bytes broadcast = writeRequestFrame(broadcastUnit, 0, pwm10Offset, 2);
    const Bytes longest = writeMultipleFrame(1, 0, std::vector<int>(maxWriteQuantity, 1));
    SlaveStep step;
    for (std::uint8_t b : concat({garbage, write}))
        step = core.takeByte(b, 0, answer);
    EXPECT_EQ(step.requestLength, write.size());
    EXPECT_EQ(Bytes(answer, answer + step.answerLength), write);

    for (std::uint8_t b : broadcast)
        step = core.takeByte(b, 0, answer);
    EXPECT_EQ(step.requestLength, broadcast.size());
    EXPECT_EQ(step.answerLength, 0u);

    for (std::uint8_t b : longest)
        step = core.takeByte(b, 0, answer);
    EXPECT_EQ(step.requestLength, longest.size());
    EXPECT_EQ(step.answerLength, 5u); // an exception: more registers than the block has

    for (std::uint8_t b : writeRequestFrame(5, 0, pwm10Offset, 3))
        step = core.takeByte(b, 0, answer);
    EXPECT_EQ(step.requestLength, 0u); // another unit's request is nobody's business here
}

TEST_F(Board, AFrameAsLongAsTheLineAllowsFailingItsCrcLeavesTheBufferForTheNext) {
    // Read file record, its byte count announcing 256 bytes in all, the CRC wrong.
    Bytes longest = {1, fcReadFileRecord, 251};
    longest.resize(rtuMaxFrame, 0x55);
    const Bytes read = readRequestFrame(1, 0);
    const auto answers = feed(concat({longest, read}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(registerAt(answers[0], errorCountOffset), 1);
    EXPECT_FALSE(core.hasPendingBytes());
}

TEST_F(Board, TheLongestWriteIsAnsweredWhateverItsValuesAnnounce) {
    // 0x1010 makes every byte of the values begin a write of its own, each
    // frame ending within the long one: more open starts than the core keeps.
    for (const int value : {0x1010, 0x0110, 0x0000, 0xFFFF}) {
        SCOPED_TRACE(value);
        const Bytes longest = writeMultipleFrame(1, 0, std::vector<int>(maxWriteQuantity, value));
        ASSERT_EQ(longest.size(), 255u);
        const Bytes answer = answerTo(longest);
        EXPECT_EQ(answer,
                  withCrc({1, fcWriteMultipleRegisters | exceptionBit, exIllegalDataAddress}));
        EXPECT_FALSE(core.hasPendingBytes());
    }
}

// ---- silence, from the caller's time stamps --------------------------------------

struct Line {
    const char* what;
    SlaveConfig config;
    std::uint32_t silence; // us
};

const Line lines[] = {
    {"19200 8N1", {1, 0, 19200, rtuCharacterBits(false)}, 1823},
    {"9600 8E1", {1, 0, 9600, rtuCharacterBits(true)}, 4011},
    {"1200 8N2", {1, 0, 1200, rtuCharacterBits(false, 2)}, 32084},
    {"38400 8N1", {1, 0, 38400, rtuCharacterBits(false)}, 1750},
    {"115200 8O1", {1, 0, 115200, rtuCharacterBits(true)}, 1750},
};

TEST(BoardSilence, ThreeAndAHalfCharactersEndAFrameCutShort) {
    for (const Line& line : lines) {
        // Late in the 32-bit count too: micros() wraps every 71 minutes.
        for (std::uint32_t start : {0u, 0xFFFFFFFFu - 1000u}) {
            SCOPED_TRACE(std::string(line.what) + " from " + std::to_string(start));
            PlayedPins pins;
            SlaveCore core(pins, line.config);
            EXPECT_EQ(core.silenceMicros(), line.silence);
            std::uint8_t answer[slaveAnswerCapacity];
            const Bytes read = readRequestFrame(1, 0);
            for (std::size_t i = 0; i < 5; ++i)
                core.takeByte(read[i], start, answer);
            core.poll(start + line.silence - 1);
            EXPECT_TRUE(core.hasPendingBytes());
            core.poll(start + line.silence);
            EXPECT_FALSE(core.hasPendingBytes());
            EXPECT_EQ(core.registerValue(errorCountOffset), 1);
            // The rest of the frame, late, is garbage of its own: a second error.
            const std::uint32_t late = start + 2 * line.silence;
            for (std::size_t i = 5; i < read.size(); ++i)
                core.takeByte(read[i], late, answer);
            core.poll(late + line.silence);
            EXPECT_EQ(core.registerValue(errorCountOffset), 2);
        }
    }
}

TEST(BoardSilence, EndsARunOfDroppedBytesSoTheNextRunCountsAgain) {
    PlayedPins pins;
    SlaveCore core(pins, {});
    std::uint8_t answer[slaveAnswerCapacity];
    Bytes bad = readRequestFrame(1, 0);
    bad[7] ^= 0xFF;
    auto send = [&](std::uint32_t at) {
        for (std::uint8_t b : bad)
            core.takeByte(b, at, answer);
    };
    send(0);
    send(100); // no pause: the same run
    core.poll(100 + core.silenceMicros() - 1);
    send(2000);
    EXPECT_EQ(core.registerValue(errorCountOffset), 1);
    EXPECT_TRUE(core.hasPendingBytes());
    core.poll(2000 + core.silenceMicros());
    EXPECT_FALSE(core.hasPendingBytes());
    send(10000);
    EXPECT_EQ(core.registerValue(errorCountOffset), 2);
}

TEST(BoardSilence, WithoutPollingBytesNeverTimeOut) {
    PlayedPins pins;
    SlaveCore core(pins, {});
    std::uint8_t answer[slaveAnswerCapacity];
    const Bytes read = readRequestFrame(1, 0);
    SlaveStep step;
    std::uint32_t now = 0;
    for (std::uint8_t b : read) {
        step = core.takeByte(b, now, answer);
        now += 1'000'000; // a second between bytes, and nobody polls
    }
    EXPECT_EQ(step.answerLength, slaveAnswerCapacity);
}

} // namespace
