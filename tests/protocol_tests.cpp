/*
 * Checks the Modbus frame code and the response receiver against fixed expected bytes and texts.
 * The CRC and the read and write requests are compared as upper-case hex, with requestHex covering
 * only the request part of a TxBuffer. Receiver tests push bytes through receiveBlock and collect
 * each report in a Screen, which keeps what the window would show. They then look at the
 * MbReceiver's own fields: rxIndex, edIndex, mbBytes, mbErrorCode, buf and readData. The fixtures
 * supply the worked read's unit, address, request, response and expected cell texts, so the
 * request and receiver tests agree on one exchange.
 */
#include "protocol/ModbusFrames.h"
#include "protocol/ModbusReceiver.h"
#include "protocol/RegisterMap.h"
#include "tests/fixtures/CaseName.h"
#include "tests/fixtures/HexBytes.h"
#include "tests/fixtures/WorkedRead.h"
#include "text/TextConvert.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

std::string requestHex(const TxBuffer& txbuf) {
    return bytesToHex(requestBytes(txbuf));
}

// ---- frame check and requests ----------------------------------------------

// Frames with the CRC libmodbus 3.1.6 put behind them: each frame sent with
// modbus_send_raw_request on a pseudo-terminal, its bytes read at the far end.
Bytes byteRun(int from, std::size_t count) {
    // Counts up from the start value, so Bytes00ToC7 ends at 0 + 199 = 0xC7 and Bytes38ToFF at
    // 0x38 + 199 = 0xFF, both without wrapping.
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(from + i);
    return bytes;
}

struct CrcCase {
    const char* name;
    Bytes frame;
    // Four hex digits of mbCrc16's result, which already matches the wire byte order.
    const char* crcOnWire;
};

class MbCrc16AgreesWithLibmodbus : public ::testing::TestWithParam<CrcCase> {};

TEST_P(MbCrc16AgreesWithLibmodbus, On) {
    const CrcCase& c = GetParam();
    const std::uint16_t crc = mbCrc16(c.frame, static_cast<int>(c.frame.size()));
    EXPECT_EQ(intToHex(crc, 4), c.crcOnWire);
}

INSTANTIATE_TEST_SUITE_P(Frames, MbCrc16AgreesWithLibmodbus,
                         ::testing::Values(CrcCase{"TwoBytes", fromHex("0102"), "81E1"},
                                           CrcCase{"AMultipleWrite",
                                                   fromHex("011000010003060005001100FF"), "6B00"},
                                           CrcCase{"Bytes00ToC7", byteRun(0x00, 200), "0CE2"},
                                           CrcCase{"Bytes38ToFF", byteRun(0x38, 200), "B2BE"},
                                           CrcCase{"TwoHundredTimesFF", Bytes(200, 0xFF), "2835"},
                                           CrcCase{"TwoHundredTimes00", Bytes(200, 0x00), "F792"}),
                         [](const ::testing::TestParamInfo<CrcCase>& info) {
                             // The index and the label together make each instantiated test's
                             // name.
                             return caseName(info.index, info.param.name);
                         });

TEST(MbCrc16, ReturnsTheCrcWithItsBytesExchanged) {
    const Bytes frame = fromHex("010300000009");
    EXPECT_EQ(mbCrc16(frame, 6), 0x85CC); // wire order: 85 CC
    // A length of zero or below takes in no byte and leaves the CRC register at its start value
    // 0xFFFF.
    EXPECT_EQ(mbCrc16(frame, 0), 0xFFFF);
    EXPECT_EQ(mbCrc16(frame, -3), 0xFFFF);
    EXPECT_EQ(mbCrc16(frame, 100), mbCrc16(frame, 6)); // never past the buffer
    const Bytes withCrc = fromHex("01030000000985CC");
    EXPECT_EQ(mbCrc16(withCrc, 8), 0x0000); // a frame with its CRC checks to zero
}

TEST(MbCrc16, LeavesTheCallersBufferUntouched) {
    TxBuffer txbuf{};
    txbuf.fill(0x5A);
    const TxBuffer before = txbuf;
    // The whole buffer is passed, so any write by mbCrc16 into it would show up in the comparison.
    mbCrc16(txbuf, txbufSize);
    EXPECT_EQ(txbuf, before);
}

TEST(Requests, MatchTheWorkedFrames) {
    TxBuffer txbuf{};
    buildReadRequest(txbuf, 1, 0);
    EXPECT_EQ(requestHex(txbuf), "01030000000985CC");
    // The worked unit and address from the fixture, which the receiver tests also use.
    buildReadRequest(txbuf, workedUnit, workedAddress);
    EXPECT_EQ(requestHex(txbuf), workedRequest);
    buildWriteRequest(txbuf, 1, 0, 1, 5);
    EXPECT_EQ(requestHex(txbuf), "0106000100051809");
}

// The frames are libmodbus's own requests for the same unit and address cut
// to 8 and 16 bits (modbus_read_registers for nine registers and
// modbus_write_register on a pseudo-terminal, read at the far end), so the
// CRC is checked against an implementation other than ours.
struct RequestCase {
    // write picks buildWriteRequest; offset and value are used only on that branch.
    bool write;
    int unit, address, offset;
    std::uint16_t value;
    const char* frame;
};

std::string requestCaseName(const ::testing::TestParamInfo<RequestCase>& info) {
    return caseName(info.index, info.param.frame);
}

class RequestsCutUnitAndAddressToTheirWireWidth : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestsCutUnitAndAddressToTheirWireWidth, On) {
    const RequestCase& c = GetParam();
    TxBuffer txbuf{};
    if (c.write)
        buildWriteRequest(txbuf, c.unit, c.address, c.offset, c.value);
    else
        buildReadRequest(txbuf, c.unit, c.address);
    EXPECT_EQ(requestHex(txbuf), c.frame);
}

// The unit is cut to 8 bits (300 becomes 0x2C) and the address to 16 bits, so 65536 gives the same
// frame as address 0. Writes go to address plus offset after that cut: 0xFFFF + 1 becomes 0x0000,
// 0xFFFE + 1 becomes 0xFFFF, and 100 + 3 becomes 0x0067.
INSTANTIATE_TEST_SUITE_P(
    Frames, RequestsCutUnitAndAddressToTheirWireWidth,
    ::testing::Values(RequestCase{false, 1, 65536, 0, 0, "01030000000985CC"},
                      RequestCase{false, 1, 65536 + 0x1234, 0, 0, "010312340009C17A"},
                      RequestCase{false, 300, 0, 0, 0, "2C030000000983B1"},
                      RequestCase{false, 1, 0xFFFF, 0, 0, "0103FFFF000985E8"},
                      RequestCase{false, 247, 0x7FFFFFFF, 0, 0, "F703FFFF0009917E"},
                      RequestCase{true, 1, 0xFFFF, 1, 255, "0106000000FFC98A"},
                      RequestCase{true, 1, 0xFFFE, 1, 255, "0106FFFF00FFC9AE"},
                      RequestCase{true, 300, 100, 3, 0x1234, "2C0600671234331F"},
                      RequestCase{true, 1, 0x7FFFFFFF, 1, 1, "010600000001480A"}),
    requestCaseName);

TEST(Requests, LeaveTheRestOfTheBufferAlone) {
    TxBuffer txbuf{};
    txbuf.fill(0xEE);
    buildReadRequest(txbuf, 1, 0);
    // Only the first requestLength bytes are written, so every later byte must still be the 0xEE
    // fill.
    for (int i = requestLength; i < txbufSize; ++i)
        EXPECT_EQ(txbuf[i], 0xEE);
}

// ---- the receiver ------------------------------------------------------------

// Everything a sequence of reports put on the window, as the window keeps it.
struct Screen {
    std::string id, code, error, echo;
    std::map<int, std::string> col2, col3, col4;
    // These start at 0xFFFF rather than 0 so that a read setting them to other values can be seen.
    std::uint16_t di = 0xFFFF, dout = 0xFFFF;
    // completions counts echo reports, which come only with a finished frame; reads counts
    // register decodings.
    int completions = 0, reads = 0;

    void show(const RxReport& r) {
        if (r.idText)
            id = *r.idText;
        if (r.codeText)
            code = *r.codeText;
        if (r.errorText)
            error = *r.errorText;
        if (r.readResult) {
            ++reads;
            for (const auto& cell : r.readResult->cells) {
                col2[cell.row] = cell.decimal;
                col3[cell.row] = cell.hex;
                // Only the cells marked for the write column are copied into col4, the way the
                // window fills its write column.
                if (cell.toWriteColumn)
                    col4[cell.row] = cell.decimal;
            }
            di = r.readResult->diBits;
            dout = r.readResult->doBits;
        }
        if (r.echoText) {
            echo = *r.echoText;
            ++completions;
        }
    }
};

Screen feed(MbReceiver& rx, const Bytes& bytes) {
    // A new Screen on each call shows only what that call reported, while the receiver keeps its
    // state between calls.
    Screen screen;
    receiveBlock(rx, bytes, [&](const RxReport& r) { screen.show(r); });
    return screen;
}

void expectWorkedResponseShown(const Screen& s) {
    EXPECT_EQ(s.id, "1");
    EXPECT_EQ(s.code, "03");
    EXPECT_EQ(s.error, "");
    const auto& dec = workedDecimals;
    const auto& hex = workedHexes;
    for (int row = 1; row <= 9; ++row) {
        EXPECT_EQ(s.col2.at(row), dec[row - 1]) << "row " << row;
        EXPECT_EQ(s.col3.at(row), hex[row - 1]) << "row " << row;
    }
    EXPECT_EQ(s.col4, (std::map<int, std::string>{{2, dec[1]}, {3, dec[2]}, {4, dec[3]}}));
    EXPECT_EQ(s.di, 5);   // lamps 1 and 3 lime
    EXPECT_EQ(s.dout, 3); // lamps 5 and 6 lime, the first two DO items checked
    EXPECT_EQ(s.echo, workedResponse);
    EXPECT_EQ(s.completions, 1);
}

TEST(Receiver, ShowsTheWorkedReadResponse) {
    MbReceiver rx;
    const Screen s = feed(rx, fromHex(workedResponse));
    expectWorkedResponseShown(s);
    EXPECT_EQ(rx.rxIndex, 0);
    // The response carries 18 data bytes, so the frame is 3 + 18 + 2 = 23 bytes long and its last
    // index is 22.
    EXPECT_EQ(rx.edIndex, 22);
    EXPECT_EQ(rx.mbBytes, 18);
    EXPECT_EQ(rx.buf, workedResponse);
    EXPECT_EQ(rx.readData[4], 511);
}

TEST(Receiver, ShowsTheWorkedResponseSplitAtEveryByteBoundary) {
    const Bytes frame = fromHex(workedResponse);
    // Every split point from 1 to size - 1 is tried, and the first part must never complete the
    // frame.
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        MbReceiver rx;
        Screen s;
        auto show = [&](const RxReport& r) { s.show(r); };
        receiveBlock(rx, std::span(frame).first(cut), show);
        EXPECT_EQ(s.completions, 0) << "cut " << cut;
        receiveBlock(rx, std::span(frame).subspan(cut), show);
        expectWorkedResponseShown(s);
    }
}

TEST(Receiver, ReportsEachHeaderFieldAsItsByteArrives) {
    MbReceiver rx;
    const Bytes frame = fromHex(workedResponse);
    const RxReport first = receiveByte(rx, frame[0]);
    EXPECT_EQ(first.idText, "1");
    EXPECT_FALSE(first.codeText || first.errorText || first.echoText);
    const RxReport second = receiveByte(rx, frame[1]);
    EXPECT_EQ(second.codeText, "03");
    EXPECT_FALSE(second.idText || second.errorText);
    const RxReport third = receiveByte(rx, frame[2]);
    EXPECT_EQ(third.errorText, ""); // the ERROR field is emptied with the third byte
    // The bytes after the header and before the last one produce empty reports; only the final
    // byte brings the decoded registers.
    for (std::size_t i = 3; i + 1 < frame.size(); ++i)
        EXPECT_TRUE(receiveByte(rx, frame[i]).empty()) << "byte " << i;
    EXPECT_TRUE(receiveByte(rx, frame.back()).readResult);
}

struct ExceptionCase {
    const char* frame;
    const char* message;
};

std::string exceptionCaseName(const ::testing::TestParamInfo<ExceptionCase>& info) {
    return caseName(info.index, info.param.frame);
}

class ReceiverExceptionResponsesShowTheirMessage : public ::testing::TestWithParam<ExceptionCase> {
};

TEST_P(ReceiverExceptionResponsesShowTheirMessage, On) {
    const ExceptionCase& c = GetParam();
    MbReceiver rx;
    // The worked response comes first so the table holds values, which the exception frame must
    // leave unchanged.
    feed(rx, fromHex(workedResponse));
    const Screen s = feed(rx, fromHex(c.frame));
    EXPECT_EQ(s.error, c.message) << c.frame;
    // The code text is the frame's second byte in hex, for example 83 or 86.
    EXPECT_EQ(s.code, std::string(c.frame).substr(2, 2));
    EXPECT_EQ(s.echo, c.frame);
    EXPECT_EQ(s.reads, 0) << "the table is left as it was";
    EXPECT_EQ(rx.mbBytes, 0);
    EXPECT_EQ(rx.mbErrorCode, fromHex(c.frame)[2]);
}

// A third byte of 0 leaves the message empty, and 0xFF falls back to the same message as 4. Code
// 0x86 is an exception too, because the code is at least 0x80.
INSTANTIATE_TEST_SUITE_P(
    Codes, ReceiverExceptionResponsesShowTheirMessage,
    ::testing::Values(
        ExceptionCase{"018300C0F1", ""},
        ExceptionCase{"018301C0F1", "スレーブは当該ファンクションをサポートしていない"},
        ExceptionCase{"018302C0F1", "指定されたデータアドレスは、スレーブには存在しない"},
        ExceptionCase{"018603C0F1", "指定されたデータは、許されない"},
        ExceptionCase{"018304C0F1", "その他の異常"}, ExceptionCase{"0183FFC0F1", "その他の異常"}),
    exceptionCaseName);

TEST(Receiver, WriteEchoCompletesAfterEightBytes) {
    MbReceiver rx;
    const Bytes echo = fromHex("0106000100051809");
    const Screen s = feed(rx, echo);
    EXPECT_EQ(s.id, "1");
    EXPECT_EQ(s.code, "06");
    EXPECT_EQ(s.echo, "0106000100051809");
    EXPECT_EQ(s.reads, 0);
    EXPECT_EQ(s.completions, 1);
    EXPECT_EQ(rx.rxIndex, 0);
}

TEST(Receiver, UnknownFunctionCodeKeepsThePreviousLength) {
    // With no earlier frame the length stays at three bytes, so the unknown code 07 completes on
    // the third byte.
    MbReceiver fresh; // before any frame: complete after three bytes
    EXPECT_EQ(feed(fresh, fromHex("010700")).echo, "010700");
    EXPECT_EQ(fresh.rxIndex, 0);

    MbReceiver rx;
    feed(rx, fromHex("0106000100051809")); // edIndex 7
    // After the write echo the held length is 8 bytes, so 8 of the 10 bytes form the echo and the
    // last two start the next frame.
    const Screen s = feed(rx, fromHex("01070011223344556677"));
    EXPECT_EQ(s.echo, "0107001122334455");
    EXPECT_EQ(rx.rxIndex, 2); // the rest starts the next frame
}

TEST(Receiver, ByteCountsBelowTwoDecodeNothingButSetLampsFromHeldValues) {
    // Byte counts 0 and 1 decode 0 / 2 = 0 registers, which makes the frames 3 + count + 2 = 5 and
    // 6 bytes long.
    for (const char* frame : {"0103000000", "010301000000"}) {
        MbReceiver rx;
        feed(rx, fromHex(workedResponse));
        Bytes bytes = fromHex(frame);
        const Screen s = feed(rx, bytes);
        ASSERT_EQ(s.reads, 1) << frame;
        EXPECT_TRUE(s.col2.empty());
        // The lamps come from the readData the worked response left behind.
        EXPECT_EQ(s.di, 5);
        EXPECT_EQ(s.dout, 3);
    }
}

TEST(Receiver, LongByteCountsDecodeAtMostSixteenRegisters) {
    // Each count holds more than 16 registers of data, but only 16 are decoded. The 16th register
    // is data bytes 30 and 31, giving 30 * 256 + 31 = 7711.
    for (int count : {32, 33, 254, 255}) {
        MbReceiver rx;
        Bytes frame = {0x01, 0x03, static_cast<std::uint8_t>(count)};
        for (int i = 0; i < count; ++i)
            frame.push_back(static_cast<std::uint8_t>(i));
        frame.push_back(0xAA);
        ASSERT_EQ(feed(rx, frame).completions, 0) << "one CRC byte still missing";
        frame = {0xBB};
        const Screen s = feed(rx, frame);
        EXPECT_EQ(s.completions, 1) << count;
        EXPECT_EQ(s.col2.size(), 16u);
        EXPECT_EQ(s.col3.at(16), intToHex(30 * 256 + 31, 4));
        EXPECT_EQ(rx.readData[15], 30 * 256 + 31);
        // The echo is the whole frame, 3 + count + 2 bytes at two hex digits each; for a count of
        // 255 that is 520 characters.
        EXPECT_EQ(s.echo.size(), 2u * (count + 5));
    }
}

TEST(Receiver, RequestLengthNeverLeavesTheBuffer) {
    // Every announced length from every function code, with the receiver
    // starting from every earlier length: the frame ends inside rxBuf.
    for (int count = 0; count <= 255; ++count) {
        for (std::uint8_t code : {1, 2, 3, 4, 7, 0x83}) {
            MbReceiver rx;
            // An edIndex of 259 stands for a held length of 260 bytes. Code 7 keeps that length,
            // while the other codes replace it with their own, so every announced length is tried
            // from the longest earlier one.
            rx.edIndex = 259;
            Bytes frame = {0x11, code, static_cast<std::uint8_t>(count)};
            frame.resize(300, 0x42);
            int completions = feed(rx, frame).completions;
            EXPECT_GE(completions, 1);
            EXPECT_LT(rx.rxIndex, rxBufSize);
        }
    }
}

TEST(Receiver, SeededRandomStreamStaysInBounds) {
    // A fixed seed makes the stream repeat from run to run: 256 rounds of 4096 bytes, with the
    // bounds checked after each round.
    std::mt19937 gen(20261216);
    std::uniform_int_distribution<int> byte(0, 255);
    MbReceiver rx;
    long completions = 0;
    Bytes chunk(4096);
    for (int round = 0; round < 256; ++round) {
        for (auto& b : chunk)
            b = static_cast<std::uint8_t>(byte(gen));
        receiveBlock(rx, chunk, [&](const RxReport& r) { completions += r.echoText ? 1 : 0; });
        ASSERT_GE(rx.rxIndex, 0);
        ASSERT_LT(rx.rxIndex, rxBufSize);
        ASSERT_LE(rx.edIndex, rxBufSize - 1);
    }
    EXPECT_GT(completions, 0);
}

TEST(RegisterMap, NamesTheNineRowsInOrder) {
    ASSERT_EQ(slaveRegisters.size(), 9u);
    EXPECT_EQ(slaveRegisters[0].rowName, "DI (2..5)");
    EXPECT_EQ(slaveRegisters[8].rowName, "エラー回数");
    // The first readQuantity rows have offsets equal to their index.
    for (int k = 0; k < readQuantity; ++k)
        EXPECT_EQ(slaveRegisters[k].offset, k);
}

} // namespace
