// The line between a sender and a receiver at their own bit rates: within a
// receiver's margin every byte arrives as sent; beyond it the receiver reads
// what a real one would, other bytes and framing errors, never the frame.

#include "arduino/board/SerialWire.h"
#include "tests/fixtures/CaseName.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr double clockHz = 16e6;
const CharacterShape eightNone{8, false, false, 1};
const CharacterShape eightNoneTwoStops{8, false, false, 2};

// The board's UART: 16 MHz / (8 * (UBRR + 1)) with U2X.
constexpr double optibootBaud = 16e6 / (8 * 17); // 117,647

// A READ request of the window, and bytes whose edges test the sampling.
const std::vector<std::uint8_t> readRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x09, 0x85, 0xCC};
const std::vector<std::uint8_t> edgeBytes{0x00, 0xFF, 0x55, 0xAA, 0x80, 0x01};

struct Crossing {
    std::vector<ReadCharacter> read;
    int framingErrors() const {
        int n = 0;
        for (const ReadCharacter& c : read)
            n += c.framingError ? 1 : 0;
        return n;
    }
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        for (const ReadCharacter& c : read)
            out.push_back(c.byte);
        return out;
    }
};

// The bytes sent back to back from cycle 1000 at senderBaud, read at
// receiverBaud, the reading asked for in slices as the board does.
Crossing cross(const std::vector<std::uint8_t>& bytes, double senderBaud, double receiverBaud,
               const CharacterShape& senderShape = eightNone,
               const CharacterShape& receiverShape = eightNone) {
    SerialWire wire;
    const double senderBit = clockHz / senderBaud;
    double start = 1000;
    for (const std::uint8_t byte : bytes) {
        wire.send(byte, start, senderBit, senderShape);
        start += senderBit * senderShape.bitCount();
    }
    Crossing crossing;
    const double end = wire.freeAt() + 20 * clockHz / receiverBaud;
    for (double now = 0; now < end + 1600; now += 1600) {
        const auto read = wire.readUntil(now, clockHz / receiverBaud, receiverShape);
        crossing.read.insert(crossing.read.end(), read.begin(), read.end());
    }
    return crossing;
}

struct RateCase {
    std::string name;
    double senderBaud;
    double receiverBaud;
    bool passes;
};

class BitRates : public testing::TestWithParam<RateCase> {};

TEST_P(BitRates, PassTheBytesOnlyWithinTheReceiversMargin) {
    const RateCase& rates = GetParam();
    for (const auto& bytes : {readRequest, edgeBytes}) {
        const Crossing crossing = cross(bytes, rates.senderBaud, rates.receiverBaud);
        if (rates.passes) {
            EXPECT_EQ(crossing.bytes(), bytes);
            EXPECT_EQ(crossing.framingErrors(), 0);
        } else {
            EXPECT_NE(crossing.bytes(), bytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SerialWire, BitRates,
    testing::Values(RateCase{"the same rate", 19200, 19200, true},
                    RateCase{"the bootloader to a host at 115200", optibootBaud, 115200, true},
                    RateCase{"a host at 115200 to the bootloader", 115200, optibootBaud, true},
                    RateCase{"the firmware's UBRR 51 to a host at 19200", 16e6 / (16 * 52), 19200,
                             true},
                    RateCase{"a sender 4 % slow", 19200 * 0.96, 19200, true},
                    RateCase{"a sender 4 % fast", 19200 * 1.04, 19200, true},
                    RateCase{"a sender 7 % slow", 19200 * 0.93, 19200, false},
                    RateCase{"a sender 7 % fast", 19200 * 1.07, 19200, false},
                    RateCase{"a window at 19200 to the bootloader", 19200, optibootBaud, false},
                    RateCase{"the bootloader to a window at 19200", optibootBaud, 19200, false},
                    RateCase{"a window at 9600 to the firmware at 19200", 9600, 19200, false}),
    [](const auto& info) { return caseName(info.index, info.param.name); });

TEST(SerialWire, AFastSenderGivesASlowReceiverFewerBytesAndASlowOneMoreWithFramingErrors) {
    const Crossing toSlow = cross(readRequest, optibootBaud, 19200);
    EXPECT_LT(toSlow.read.size(), readRequest.size());
    const Crossing toFast = cross(readRequest, 19200, optibootBaud);
    EXPECT_GT(toFast.read.size(), readRequest.size());
    EXPECT_GT(toFast.framingErrors(), 0);
}

TEST(SerialWire, AReceiverChecksTheFirstStopBitOnly) {
    EXPECT_EQ(cross(edgeBytes, 19200, 19200, eightNoneTwoStops, eightNone).bytes(), edgeBytes);
    EXPECT_EQ(cross(edgeBytes, 19200, 19200, eightNone, eightNoneTwoStops).bytes(), edgeBytes);
}

TEST(SerialWire, AParityBitIsSentAndLeftOutOfTheByte) {
    const CharacterShape even{8, true, false, 1};
    const CharacterShape odd{8, true, true, 1};
    EXPECT_EQ(cross(edgeBytes, 19200, 19200, even, even).bytes(), edgeBytes);
    EXPECT_EQ(cross(edgeBytes, 19200, 19200, odd, odd).bytes(), edgeBytes);
    // Read as 8N1, the parity bit stands where the stop bit is looked for:
    // a framing error wherever that bit is 0.
    const Crossing asNone = cross({0x00, 0x01}, 19200, 19200, even, eightNone);
    ASSERT_EQ(asNone.read.size(), 2u);
    EXPECT_TRUE(asNone.read[0].framingError);  // even parity of 0x00 is 0
    EXPECT_FALSE(asNone.read[1].framingError); // of 0x01 it is 1
}

TEST(SerialWire, ACharacterIsReadOnceItsStopBitIsSampled) {
    SerialWire wire;
    const double bit = clockHz / 19200;
    wire.send(0x41, 0, bit, eightNone);
    EXPECT_TRUE(wire.readUntil(9 * bit, bit, eightNone).empty());
    const auto read = wire.readUntil(9.6 * bit, bit, eightNone);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].byte, 0x41);
    EXPECT_FALSE(read[0].framingError);
    EXPECT_TRUE(wire.readUntil(100 * bit, bit, eightNone).empty());
    EXPECT_DOUBLE_EQ(wire.freeAt(), 10 * bit);
}

} // namespace
