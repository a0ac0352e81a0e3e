// The simulated Arduino slave: its core against the master's own request
// builders and response receiver, and the real executable against libmodbus
// as master.

#include "arduino/line/FarEndWait.h"
#include "arduino/line/SerialLine.h"
#include "arduino/sim/ArduinoSlave.h"
#include "arduino/sim/LineTiming.h"
#include "arduino/sim/SimOptions.h"
#include "protocol/ModbusReceiver.h"
#include "protocol/RegisterMap.h"
#include "tests/fixtures/CaseName.h"
#include "tests/fixtures/ChildSlave.h"
#include "tests/fixtures/Eventually.h"
#include "tests/fixtures/Frames.h"
#include "tests/fixtures/HexBytes.h"
#include "tests/fixtures/LibmodbusMaster.h"
#include "text/TextConvert.h"

#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <modbus.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// ---- answers, read with the master's own receiver ---------------------------

// An answer as the master's receiver takes it: it must complete exactly on
// its last byte, as one frame.
struct Decoded {
    // rx is the receiver after the answer; frames counts reports that carry echoText, and
    // errorText keeps the text of the last report that had one.
    MbReceiver rx;
    int frames = 0;
    std::optional<std::string> errorText;
};

// Feeds the whole answer to a fresh receiver in one block. It then expects exactly one frame,
// rxIndex back at 0 so no frame stays open, and buf equal to the answer's hex. The result is
// returned even when these fail, so callers can go on checking fields.
Decoded decode(const Bytes& answer) {
    Decoded d;
    receiveBlock(d.rx, answer, [&](const RxReport& report) {
        if (report.errorText)
            d.errorText = report.errorText;
        if (report.echoText)
            ++d.frames;
    });
    EXPECT_EQ(d.frames, 1) << bytesToHex(answer);
    EXPECT_EQ(d.rx.rxIndex, 0) << "frame left open: " << bytesToHex(answer);
    EXPECT_EQ(d.rx.buf, bytesToHex(answer));
    return d;
}

// The receiver must report the function with its top bit set, 0x03 becoming 0x83, the given
// exception code, and the text exceptionMessage gives for it. The assertion first keeps an empty
// answer from reaching decode.
void expectException(const Bytes& answer, std::uint8_t function, std::uint8_t code) {
    ASSERT_FALSE(answer.empty());
    const Decoded d = decode(answer);
    EXPECT_EQ(d.rx.mbFuncCode, function | 0x80) << bytesToHex(answer);
    EXPECT_EQ(d.rx.mbErrorCode, code) << bytesToHex(answer);
    EXPECT_EQ(d.errorText, exceptionMessage(code));
}

// ---- the simulated board: the slave core with its simulated inputs -----------

class SimulatedSlave : public ::testing::Test {
protected:
    // unit and base go straight to the ArduinoSlave; SimulatedSlaveAtBase passes 7 and 0x238D.
    explicit SimulatedSlave(std::uint8_t unit = 1, std::uint16_t base = 0) : slave(unit, base) {}

    // Every feed passes the fixture's clock, so the time-driven inputs are read at the moment a
    // test has set in now.
    std::vector<Served> feed(const Bytes& bytes) { return slave.take(bytes, now); }

    std::vector<Served> feedByteByByte(const Bytes& bytes) {
        std::vector<Served> all;
        for (std::uint8_t b : bytes)
            for (Served& s : slave.take(Bytes{b}, now))
                all.push_back(std::move(s));
        return all;
    }

    // The one answer to a request.
    Bytes answerTo(const Bytes& request) {
        // Exactly one Served must come back, echoing the request bytes. Any other count yields an
        // empty answer, so later checks fail without indexing past the vector.
        const auto served = feed(request);
        EXPECT_EQ(served.size(), 1u) << bytesToHex(request);
        if (served.size() != 1)
            return {};
        EXPECT_EQ(served[0].request, request);
        return served[0].answer;
    }

    // All nine registers, read by the master's request and decoded by its receiver.
    std::vector<std::uint16_t> readBlock(int unit = 1, int base = 0) {
        // The two-argument readRequestFrame asks for the block at base. An answer of 18 data bytes
        // is nine two-byte registers, of which the first readQuantity are returned, indexed by the
        // offsets used throughout.
        const Bytes answer = answerTo(readRequestFrame(unit, base));
        if (answer.empty())
            return {};
        const Decoded d = decode(answer);
        EXPECT_EQ(d.rx.mbFuncCode, fcReadHoldingRegisters);
        EXPECT_EQ(d.rx.mbBytes, 18);
        return {d.rx.readData.begin(), d.rx.readData.begin() + readQuantity};
    }

    ArduinoSlave slave;
    // Starts at 0 ms; tests move it to sample the simulated inputs at chosen times.
    milliseconds now{0};
};

TEST_F(SimulatedSlave, AnswersAReadWithTheNineRegistersTheMasterExpects) {
    const auto regs = readBlock();
    ASSERT_EQ(regs.size(), 9u);
    EXPECT_EQ(regs[diOffset], 1); // the walking bit starts on pin 2
    EXPECT_EQ(regs[doOffset], 0);
    EXPECT_EQ(regs[pwm10Offset], 0);
    EXPECT_EQ(regs[pwm11Offset], 0);
    EXPECT_EQ(regs[receiveCountOffset], 1); // the read sees itself received...
    EXPECT_EQ(regs[sendCountOffset], 0);    // ...but not its own answer sent
    EXPECT_EQ(regs[errorCountOffset], 0);
}

// For every cut from 1 to size - 1, the head alone must produce nothing and the tail must complete
// the same answer the unsplit request got. Each cut uses a fresh slave so the counters inside a
// read answer match.
TEST(SlaveFraming, AnswersRequestsSplitAtEveryByteBoundary) {
    const Bytes requests[] = {readRequestFrame(1, 0), writeRequestFrame(1, 0, 2, 99),
                              writeMultipleFrame(1, 1, {3, 4, 5})};
    for (const Bytes& request : requests) {
        ArduinoSlave whole(1, 0);
        const auto expected = whole.take(request, 0ms);
        ASSERT_EQ(expected.size(), 1u);
        for (std::size_t cut = 1; cut < request.size(); ++cut) {
            ArduinoSlave split(1, 0);
            // The casts give the iterator arithmetic a signed offset.
            const Bytes head(request.begin(), request.begin() + static_cast<long>(cut));
            const Bytes tail(request.begin() + static_cast<long>(cut), request.end());
            EXPECT_TRUE(split.take(head, 0ms).empty()) << cut;
            const auto served = split.take(tail, 0ms);
            ASSERT_EQ(served.size(), 1u) << bytesToHex(request) << " cut at " << cut;
            EXPECT_EQ(served[0].answer, expected[0].answer);
        }
    }
}

// Concatenates times copies of bytes; zero or negative times gives an empty result.
Bytes repeated(const Bytes& bytes, int times) {
    Bytes all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
}

// Each kind of garbage precedes one good write, fed whole and byte by byte. The write must be
// answered and carried out, and the garbage counted as a single error however many frame starts it
// holds. The fixed seed makes the noise the same on every run.
TEST(SlaveFraming, FindsAFrameBehindGarbageAndCountsTheGarbageOnce) {
    std::mt19937 random(20240611);
    Bytes noise(64);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(random());
    const Bytes garbage[] = {
        fromHex("00"),
        fromHex("FFFF"),
        fromHex("0103"),             // the start of a frame that never finished
        fromHex("01030000000985CD"), // a read with a bad CRC
        fromHex("01100000007BF6"),   // a write announcing 246 more bytes
        fromHex("0110000000"),       // a write whose byte count never came
        // Twenty writes, each announcing 246 more bytes: more open starts than
        // the board keeps.
        repeated(fromHex("01100000007BF6"), 20),
        noise,
    };
    const Bytes request = writeRequestFrame(1, 0, pwm10Offset, 77);
    for (const Bytes& junk : garbage) {
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(bytesToHex(junk) + (byteByByte ? " byte by byte" : " in one block"));
            ArduinoSlave slave(1, 0);
            // No silence is signalled between garbage and request, so the slave must find the
            // frame inside one unbroken run.
            const Bytes stream = concat({junk, request});
            std::vector<Served> served;
            if (byteByByte) {
                for (std::uint8_t b : stream)
                    for (Served& s : slave.take(Bytes{b}, 0ms))
                        served.push_back(s);
            } else {
                served = slave.take(stream, 0ms);
            }
            ASSERT_EQ(served.size(), 1u);
            EXPECT_EQ(served[0].answer, request); // a write answers with its echo
            EXPECT_EQ(slave.registerValue(pwm10Offset, 0ms), 77);
            EXPECT_EQ(slave.registerValue(errorCountOffset, 0ms), 1);
        }
    }
}

// Four requests in one feed must be answered in order. The last read sees receive 4, itself
// included, and send 3, its own answer not yet sent.
TEST_F(SimulatedSlave, AnswersBackToBackFramesInOrder) {
    const Bytes stream =
        concat({readRequestFrame(1, 0), writeRequestFrame(1, 0, pwm10Offset, 10),
                writeMultipleFrame(1, doOffset, {6, 20, 30}), readRequestFrame(1, 0)});
    const auto served = feed(stream);
    ASSERT_EQ(served.size(), 4u);
    EXPECT_EQ(served[1].answer, served[1].request);
    const Decoded multi = decode(served[2].answer);
    EXPECT_EQ(multi.rx.mbFuncCode, 0x10);
    EXPECT_EQ(bytesToHex(served[2].answer).substr(0, 12), "011000010003"); // address, quantity
    const Decoded last = decode(served[3].answer);
    EXPECT_EQ(last.rx.readData[doOffset], 6);
    EXPECT_EQ(last.rx.readData[pwm10Offset], 20);
    EXPECT_EQ(last.rx.readData[pwm11Offset], 30);
    EXPECT_EQ(last.rx.readData[receiveCountOffset], 4);
    EXPECT_EQ(last.rx.readData[sendCountOffset], 3);
}

// Each flip changes one byte of an otherwise good write, so the CRC no longer matches. No answer
// comes, the value is not stored, receive stays 0 and the error count goes to 1, with or without a
// following silence, so the error is not counted twice.
TEST(SlaveFraming, ABadCrcCountsAnErrorAndGetsNoAnswer) {
    const Bytes good = writeRequestFrame(1, 0, pwm11Offset, 200);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t flip;
    };
    const Case cases[] = {
        {"CRC low byte", 6, 0x01}, {"CRC high byte", 7, 0x80}, {"value", 5, 0x10},
        {"address", 3, 0x01},      {"unit", 0, 0x02},
    };
    for (const Case& c : cases) {
        for (bool silenceAfter : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (silenceAfter ? ", then silence" : ", no pause"));
            ArduinoSlave slave(1, 0);
            Bytes bad = good;
            bad[c.at] ^= c.flip;
            EXPECT_TRUE(slave.take(bad, 0ms).empty());
            if (silenceAfter)
                slave.lineSilence();
            EXPECT_EQ(slave.registerValue(pwm11Offset, 0ms), 0); // not carried out
            EXPECT_EQ(slave.registerValue(errorCountOffset, 0ms), 1);
            EXPECT_EQ(slave.registerValue(receiveCountOffset, 0ms), 0);
            // The next good frame is answered either way, and the error stays one.
            const auto served = slave.take(readRequestFrame(1, 0), 0ms);
            ASSERT_EQ(served.size(), 1u);
            const Decoded d = decode(served[0].answer);
            EXPECT_EQ(d.rx.readData[errorCountOffset], 1);
            EXPECT_EQ(d.rx.readData[receiveCountOffset], 1);
        }
    }
}

// Errors count per run of bad bytes between silences. Two bad frames back to back make one error,
// and a third after a silence makes two. A frame cut off by silence is dropped and counted as the
// third. Its tail arriving later makes the fourth, and the good read behind that tail is still
// answered.
TEST(SlaveFraming, SilenceSeparatesErrorsAndDropsCutOffFrames) {
    ArduinoSlave slave(1, 0);
    Bytes bad = readRequestFrame(1, 0);
    bad[7] ^= 0xFF;
    slave.take(bad, 0ms);
    slave.take(bad, 0ms); // no silence between: one run of garbage
    EXPECT_EQ(slave.registerValue(errorCountOffset, 0ms), 1);
    slave.lineSilence();
    slave.take(bad, 0ms);
    slave.lineSilence();
    EXPECT_EQ(slave.registerValue(errorCountOffset, 0ms), 2);

    const Bytes read = readRequestFrame(1, 0);
    // Five of the read's eight bytes leave a frame pending.
    slave.take(Bytes(read.begin(), read.begin() + 5), 0ms);
    EXPECT_TRUE(slave.hasPendingBytes());
    slave.lineSilence(); // the master stopped mid-frame
    EXPECT_FALSE(slave.hasPendingBytes());
    EXPECT_EQ(slave.registerValue(errorCountOffset, 0ms), 3);
    // The rest of the cut frame arriving later is garbage, the next frame is fine.
    const auto served = slave.take(concat({Bytes(read.begin() + 5, read.end()), read}), 0ms);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(decode(served[0].answer).rx.readData[errorCountOffset], 4);
    slave.lineSilence(); // nothing pending: nothing counted
    EXPECT_EQ(slave.registerValue(errorCountOffset, 0ms), 4);
}

// Three thousand rounds each put an optional run of random bytes before one random request, and
// the stream is fed in random chunks of 1 to 64 bytes. Every request must come back in order,
// matched byte for byte, answered with its own function code and counted once as received.
TEST(SlaveFraming, AnswersEveryRequestHiddenInARandomStream) {
    std::mt19937 random(77);
    // below(n) gives 0 to n - 1 by taking the generator's output modulo n.
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    Bytes stream;
    std::vector<Bytes> requests;
    int garbageRuns = 0;
    for (int round = 0; round < 3000; ++round) {
        const int junk = below(3) == 0 ? 0 : 1 + below(300); // some runs longer than any frame
        for (int i = 0; i < junk; ++i)
            stream.push_back(static_cast<std::uint8_t>(random()));
        // Counts runs, not bytes, since an error is counted once per run.
        garbageRuns += junk > 0;
        switch (below(3)) {
        case 0:
            requests.push_back(readRequestFrame(1, 0));
            break;
        case 1:
            requests.push_back(
                writeRequestFrame(1, 0, pwm10Offset, static_cast<std::uint16_t>(below(256))));
            break;
        default:
            requests.push_back(writeMultipleFrame(1, pwm10Offset, {below(256), below(256)}));
        }
        stream.insert(stream.end(), requests.back().begin(), requests.back().end());
    }
    ArduinoSlave slave(1, 0);
    std::vector<Served> served;
    for (std::size_t at = 0; at < stream.size();) {
        // The last chunk is cut to what remains of the stream.
        const std::size_t chunk = std::min<std::size_t>(1 + below(64), stream.size() - at);
        for (Served& s : slave.take(std::span(stream).subspan(at, chunk), 0ms))
            served.push_back(std::move(s));
        at += chunk;
    }
    ASSERT_EQ(served.size(), requests.size());
    for (std::size_t i = 0; i < served.size(); ++i) {
        ASSERT_EQ(served[i].request, requests[i]) << i;
        ASSERT_EQ(decode(served[i].answer).rx.mbFuncCode, requests[i][1]) << i;
    }
    // One error per run of garbage; now and then the noise itself holds a frame
    // with a good CRC (about one candidate in 65536), which splits its run.
    const int errors = slave.registerValue(errorCountOffset, 0ms);
    EXPECT_GE(errors, garbageRuns);
    EXPECT_LE(errors, garbageRuns + garbageRuns / 100);
    EXPECT_EQ(slave.registerValue(receiveCountOffset, 0ms), requests.size());
}

// Unsupported functions draw illegal function. Reads or writes outside the nine registers, and
// writes to DI, AI or a counter, draw illegal address. Illegal data value answers a read quantity
// of 0 or 126, a PWM of 256 or FFFF, DO value 16, and a multiple write of quantity 0 or with a
// wrong byte count.
TEST_F(SimulatedSlave, ExceptionsAnswerWithTheirCodeAndChangeNothing) {
    struct Case {
        const char* what;
        Bytes request;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"read exception status", withCrc({1, 0x07}), exIllegalFunction},
        {"report server ID", withCrc({1, 0x11}), exIllegalFunction},
        {"write single coil", withCrc({1, 0x05, 0, 0, 0xFF, 0}), exIllegalFunction},
        {"device identification", withCrc({1, 0x2B, 0x0E, 1, 0}), exIllegalFunction},
        {"diagnostics", withCrc({1, 0x08, 0, 0, 0x12, 0x34}), exIllegalFunction},
        {"read past the block", readRequestFrame(1, 1), exIllegalDataAddress},
        {"read after the block", readRequestFrame(1, 0x03, 9, 1), exIllegalDataAddress},
        {"read before the block", readRequestFrame(1, 0x03, 0xFFFF, 1), exIllegalDataAddress},
        {"input read past the block", readRequestFrame(1, 0x04, 8, 2), exIllegalDataAddress},
        {"read quantity 0", readRequestFrame(1, 0x03, 0, 0), exIllegalDataValue},
        {"read quantity 126", readRequestFrame(1, 0x03, 0, 126), exIllegalDataValue},
        {"write DI", writeRequestFrame(1, 0, diOffset, 1), exIllegalDataAddress},
        {"write AI", writeRequestFrame(1, 0, ai0Offset, 1), exIllegalDataAddress},
        {"write a counter", writeRequestFrame(1, 0, errorCountOffset, 0), exIllegalDataAddress},
        {"write after the block", writeRequestFrame(1, 0, 9, 0), exIllegalDataAddress},
        {"PWM 256", writeRequestFrame(1, 0, pwm10Offset, 256), exIllegalDataValue},
        {"PWM FFFF", writeRequestFrame(1, 0, pwm11Offset, 0xFFFF), exIllegalDataValue},
        {"DO bit 4", writeRequestFrame(1, 0, doOffset, 16), exIllegalDataValue},
        {"multiple: quantity 0", writeMultipleFrame(1, 1, {}), exIllegalDataValue},
        {"multiple: byte count", withCrc({1, 0x10, 0, 1, 0, 2, 3, 0, 1, 0}), exIllegalDataValue},
        {"multiple: past the block", writeMultipleFrame(1, 8, {0, 0}), exIllegalDataAddress},
        {"multiple: over DI", writeMultipleFrame(1, 0, {0, 1}), exIllegalDataAddress},
        {"multiple: one PWM 300", writeMultipleFrame(1, 1, {5, 100, 300}), exIllegalDataValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectException(answerTo(c.request), c.request[1], c.code);
    }
    const auto regs = readBlock();
    EXPECT_EQ(regs[doOffset], 0);
    EXPECT_EQ(regs[pwm10Offset], 0); // a refused multiple write stores none of its values
    EXPECT_EQ(regs[pwm11Offset], 0);
    // Each case got one answer, so send equals the case count, receive adds the final read, and
    // error stays 0.
    const auto answered = static_cast<std::uint16_t>(std::size(cases));
    EXPECT_EQ(regs[receiveCountOffset], answered + 1);
    EXPECT_EQ(regs[sendCountOffset], answered);
    EXPECT_EQ(regs[errorCountOffset], 0); // exceptions are answers, not line errors
}

// DO takes 0, 5 and 15, and PWM 255 equals pwmMaximum; a refused 256 keeps 255. The multiple write
// at doOffset sets DO 9, PWM10 0 and PWM11 128, and function 0x04 reads those same registers back.
TEST_F(SimulatedSlave, HoldsWhatIsWrittenWithinItsLimits) {
    for (int value : {0, 5, 15}) {
        EXPECT_EQ(answerTo(writeRequestFrame(1, 0, doOffset, static_cast<std::uint16_t>(value))),
                  writeRequestFrame(1, 0, doOffset, static_cast<std::uint16_t>(value)));
        EXPECT_EQ(readBlock()[doOffset], value);
    }
    answerTo(writeRequestFrame(1, 0, pwm10Offset, 255));
    answerTo(writeRequestFrame(1, 0, pwm11Offset, 1));
    auto regs = readBlock();
    EXPECT_EQ(regs[pwm10Offset], pwmMaximum);
    EXPECT_EQ(regs[pwm11Offset], 1);

    answerTo(writeRequestFrame(1, 0, pwm10Offset, 256)); // refused: the old value stays
    EXPECT_EQ(readBlock()[pwm10Offset], pwmMaximum);

    answerTo(writeMultipleFrame(1, doOffset, {9, 0, 128}));
    const Decoded input = decode(answerTo(readRequestFrame(1, 0x04, doOffset, 3)));
    EXPECT_EQ(input.rx.mbFuncCode, 0x04);
    EXPECT_EQ(input.rx.readData[0], 9);
    EXPECT_EQ(input.rx.readData[1], 0);
    EXPECT_EQ(input.rx.readData[2], 128);
}

// Units 2 and 247 get no Served at all. Broadcasts are each served with an empty answer, whether
// the write is carried out, refused as 300 is, or is a read. They count as received, so receive is
// 4 with the final read, and send stays 0.
TEST_F(SimulatedSlave, FramesForOtherUnitsAreIgnoredAndBroadcastWritesAreNotAnswered) {
    EXPECT_TRUE(feed(readRequestFrame(2, 0)).empty());
    EXPECT_TRUE(feed(writeRequestFrame(2, 0, pwm10Offset, 99)).empty());
    EXPECT_TRUE(feed(writeRequestFrame(247, 0, doOffset, 3)).empty());

    auto served = feed(writeRequestFrame(broadcastUnit, 0, pwm10Offset, 42));
    ASSERT_EQ(served.size(), 1u);
    EXPECT_TRUE(served[0].answer.empty());
    served = feed(writeRequestFrame(broadcastUnit, 0, pwm11Offset, 300)); // refused, silently
    ASSERT_EQ(served.size(), 1u);
    EXPECT_TRUE(served[0].answer.empty());
    served = feed(readRequestFrame(broadcastUnit, 0)); // nobody answers a broadcast read
    ASSERT_EQ(served.size(), 1u);
    EXPECT_TRUE(served[0].answer.empty());

    const auto regs = readBlock();
    EXPECT_EQ(regs[doOffset], 0);
    EXPECT_EQ(regs[pwm10Offset], 42);
    EXPECT_EQ(regs[pwm11Offset], 0);
    EXPECT_EQ(regs[receiveCountOffset], 4); // three broadcasts and this read
    EXPECT_EQ(regs[sendCountOffset], 0);
    EXPECT_EQ(regs[errorCountOffset], 0);
}

// Over the session, a frame for another unit counts nowhere and a broadcast counts only as
// received. An exception counts as both received and sent, and garbage counts once per run.
TEST_F(SimulatedSlave, CountersFollowAMixedSession) {
    readBlock();                                            // received 1, sent 1
    feed(fromHex("DEADBEEF"));                              // error 1 (pending garbage)
    slave.lineSilence();                                    // ends that run
    answerTo(writeRequestFrame(1, 0, pwm10Offset, 1000));   // exception: received 2, sent 2
    feed(readRequestFrame(9, 0));                           // not for us
    feed(writeRequestFrame(broadcastUnit, 0, doOffset, 1)); // received 3
    Bytes bad = readRequestFrame(1, 0);
    // Flipping a bit of byte 2 breaks the CRC.
    bad[2] ^= 1;
    feed(bad);                     // error 2
    const auto regs = readBlock(); // received 4
    EXPECT_EQ(regs[receiveCountOffset], 4);
    EXPECT_EQ(regs[sendCountOffset], 2);
    EXPECT_EQ(regs[errorCountOffset], 2);
    EXPECT_EQ(regs[doOffset], 1);
}

// DI sampled mid-second, from 0.5 s to 4.5 s, walks 1, 2, 4, 8 and back to 1, one bit a second.
// Sampled every 100 ms for 10 s, both analogue inputs stay within 0..analogueMaximum. Between them
// they reach both ends, and at some moment they differ by more than 500.
TEST_F(SimulatedSlave, InputsChangeOverTime) {
    const std::uint16_t walk[] = {1, 2, 4, 8, 1};
    for (int second = 0; second < 5; ++second) {
        now = milliseconds(1000 * second + 500);
        EXPECT_EQ(readBlock()[diOffset], walk[second]) << second;
    }
    int low = analogueMaximum, high = 0, apart = 0;
    for (int step = 0; step < 100; ++step) {
        now = milliseconds(100 * step);
        const auto regs = readBlock();
        for (int ai : {ai0Offset, ai1Offset}) {
            ASSERT_LE(regs[ai], analogueMaximum);
            low = std::min<int>(low, regs[ai]);
            high = std::max<int>(high, regs[ai]);
        }
        apart = std::max(apart, std::abs(regs[ai0Offset] - regs[ai1Offset]));
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, analogueMaximum);
    EXPECT_GT(apart, 500); // A0 and A1 are not the same signal
}

class SimulatedSlaveAtBase : public SimulatedSlave {
protected:
    SimulatedSlaveAtBase() : SimulatedSlave(7, 0x238D) {}
};

// The block answers only at 0x238D for unit 7. Address 0 draws illegal address for a read (0x03)
// and a single write (0x06), and unit 1 at the right address is ignored.
TEST_F(SimulatedSlaveAtBase, ServesItsBlockAtTheStartAddress) {
    answerTo(writeRequestFrame(7, 0x238D, pwm11Offset, 33));
    const auto regs = readBlock(7, 0x238D);
    ASSERT_EQ(regs.size(), 9u);
    EXPECT_EQ(regs[pwm11Offset], 33);
    expectException(answerTo(readRequestFrame(7, 0)), 0x03, exIllegalDataAddress);
    expectException(answerTo(writeRequestFrame(7, 0, pwm11Offset, 1)), 0x06, exIllegalDataAddress);
    EXPECT_TRUE(feed(readRequestFrame(1, 0x238D)).empty());
}

// ---- line timing --------------------------------------------------------------

TEST(LineTiming, CharactersSilenceAndPacedAnswers) {
    using std::chrono::microseconds;
    // A character is 10 bits without parity and 11 with any parity, space included.
    EXPECT_EQ(rtuCharacterBits(Parity::none), 10);
    EXPECT_EQ(rtuCharacterBits(Parity::even), 11);
    EXPECT_EQ(rtuCharacterBits(Parity::space), 11);
    // 8 + 23 bytes of a read at 19200 baud 8N1: 310 bits
    EXPECT_EQ(lineTime(19200, Parity::none, 31), microseconds(16146));
    EXPECT_EQ(lineTime(19200, Parity::odd, 31), microseconds(17761));
    EXPECT_EQ(lineTime(9600, Parity::none, 0), microseconds(0));
    // The silence is 3.5 characters rounded up: 35 bits at 19200 give 1823 µs, and 38.5 bits at
    // 9600 give 4011 µs. At 38400 and 115200 baud it is 1750 µs, although 3.5 characters would
    // take less.
    EXPECT_EQ(frameSilence(19200, Parity::none), microseconds(1823));
    EXPECT_EQ(frameSilence(9600, Parity::even), microseconds(4011));
    EXPECT_EQ(frameSilence(38400, Parity::none), microseconds(1750));
    EXPECT_EQ(frameSilence(115200, Parity::odd), microseconds(1750));

    // An answer begins once the frame silence has followed its request.
    PacedLine line(19200, Parity::none);
    const auto request = lineTime(19200, Parity::none, 8);
    const auto silence = frameSilence(19200, Parity::none);
    const auto answer = lineTime(19200, Parity::none, 23);
    // The second call ends one 8-byte answer after the first answer ends; its last term equals
    // request only because both are 8 bytes.
    EXPECT_EQ(line.answerDone(0us, 8, 23), request + silence + answer);
    // A second request written together with the first: its answer waits for
    // the first answer to leave.
    EXPECT_EQ(line.answerDone(0us, 8, 8), request + silence + answer + request);
    // After a pause the line is free again.
    EXPECT_EQ(line.answerDone(1'000'000us, 8, 23), 1'000'000us + request + silence + answer);
    // At 115200 baud the silence is the fixed 1750 µs.
    PacedLine fast(115200, Parity::even);
    EXPECT_EQ(fast.answerDone(0us, 8, 23),
              lineTime(115200, Parity::even, 8) + 1750us + lineTime(115200, Parity::even, 23));
}

// ---- command line ---------------------------------------------------------------

SimOptions parse(std::initializer_list<std::string_view> args) {
    // Copies the arguments into a vector, the form parseSimOptions takes.
    const std::vector<std::string_view> list(args);
    return parseSimOptions(list);
}

// Options take values both as --name=value and as --name value. Numbers may be decimal or 0x or $
// hex, parity any letter case or one letter, and a repeated option keeps its last value. A link
// path may hold '='. Base 65527 is the highest accepted, since 65527 + 8 = 65535 is the block's
// last address.
TEST(SimCommandLine, AcceptsEveryOptionInBothForms) {
    const SimOptions defaults = parse({});
    EXPECT_EQ(defaults.com, 64);
    EXPECT_TRUE(defaults.link.empty());
    EXPECT_TRUE(defaults.device.empty());
    EXPECT_EQ(defaults.unitId, 1);
    EXPECT_EQ(defaults.base, 0);
    EXPECT_EQ(defaults.baud, 19200);
    EXPECT_EQ(defaults.parity, Parity::none);
    EXPECT_FALSE(defaults.pace);
    EXPECT_FALSE(defaults.help);

    const SimOptions o = parse({"--com=5", "--id", "0x10", "--base", "$238D", "--baud=115200",
                                "--parity", "Even", "--pace", "--id", "17"});
    EXPECT_EQ(o.com, 5);
    EXPECT_EQ(o.unitId, 17); // the last one counts
    EXPECT_EQ(o.base, 0x238D);
    EXPECT_EQ(o.baud, 115200);
    EXPECT_EQ(o.parity, Parity::even);
    EXPECT_TRUE(o.pace);
    EXPECT_EQ(parse({"--link", "/tmp/a=b"}).link, "/tmp/a=b");
    EXPECT_EQ(parse({"--device=/dev/ttyUSB0", "--parity=s"}).device, "/dev/ttyUSB0");
    EXPECT_EQ(parse({"--parity=s"}).parity, Parity::space);
    EXPECT_EQ(parse({"--base", "65527"}).base, 65527);
    EXPECT_TRUE(parse({"--help"}).help);
}

// args are passed as they stand; named is text the error message must contain.
struct BadOptionCase {
    std::vector<std::string_view> args;
    const char* named;
};

class SimCommandLineRefusesBadValuesNamingTheOption
    : public ::testing::TestWithParam<BadOptionCase> {};

// Passes only when parsing throws std::invalid_argument whose message names the option; returning
// normally is a failure.
TEST_P(SimCommandLineRefusesBadValuesNamingTheOption, On) {
    const BadOptionCase& c = GetParam();
    try {
        parseSimOptions(c.args);
        ADD_FAILURE() << "accepted " << c.named;
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
}

// The test name comes from caseName with the index and the arguments joined by blanks.
std::string badOptionName(const ::testing::TestParamInfo<BadOptionCase>& info) {
    std::string args;
    for (std::string_view arg : info.param.args)
        args += std::string(arg) + " ";
    return caseName(info.index, args);
}

// Refused: com 0 or 65 or without a value; id 0, 248, with trailing text or blank, or empty; base
// 65528, whose nine registers pass 65535, or negative; an unknown baud or parity; a value for
// --pace; an empty link or device. Also refused: --device with --com or --link, named --device;
// --com with --link, named --link; unknown options, the short -h and a bare argument.
INSTANTIATE_TEST_SUITE_P(Options, SimCommandLineRefusesBadValuesNamingTheOption,
                         ::testing::ValuesIn(std::vector<BadOptionCase>{
                             {{"--com", "0"}, "--com"},
                             {{"--com", "65"}, "--com"},
                             {{"--com"}, "--com"},
                             {{"--id", "0"}, "--id"},
                             {{"--id", "248"}, "--id"},
                             {{"--id", "1x"}, "--id"},
                             {{"--id", "1 "}, "--id"},
                             {{"--id="}, "--id"},
                             {{"--base", "65528"}, "--base"},
                             {{"--base", "-1"}, "--base"},
                             {{"--baud", "1234"}, "--baud"},
                             {{"--baud", "fast"}, "--baud"},
                             {{"--parity", "none1"}, "--parity"},
                             {{"--pace=1"}, "--pace"},
                             {{"--link", ""}, "--link"},
                             {{"--device="}, "--device"},
                             {{"--device", "/dev/ttyS0", "--com", "3"}, "--device"},
                             {{"--device", "/dev/ttyS0", "--link", "x"}, "--device"},
                             {{"--com", "3", "--link", "x"}, "--link"},
                             {{"--unknown"}, "--unknown"},
                             {{"-h"}, "-h"},
                             {{"64"}, "64"},
                         }),
                         badOptionName);

// ---- the executable, with libmodbus as master ------------------------------------

class TempFolder {
public:
    // mkdtemp replaces the XXXXXX in the buffer with a unique name and creates the folder, hence
    // pattern.data(); on failure the constructor throws.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "sim-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        path = pattern;
    }
    // The error_code overload keeps the destructor from throwing when removal fails.
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// symlink_status looks at the path itself, so a dangling link still counts; an error gives false.
bool isLink(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// The real simulator, its output captured in folder/sim.out and sim.err.
struct SimProcess : ChildSlave {
    // Launches SIM_EXECUTABLE with args in folder, its output captured in the "sim" files there.
    SimProcess(const std::vector<std::string>& args, const fs::path& folder)
        : ChildSlave(SIM_EXECUTABLE, args, folder, "sim") {}
};

// A libmodbus RTU master on the link, waiting up to 3 s for an answer.
class Master : public LibmodbusMaster {
public:
    Master(const fs::path& link, int unit, int baud = 19200, char parity = 'N')
        : LibmodbusMaster(link.string(), unit, baud, parity) {
        modbus_set_response_timeout(ctx, 3, 0);
    }

    // Returns an empty vector unless exactly count registers came back, printing libmodbus's error
    // text on failure.
    std::vector<std::uint16_t> read(int address, int count) {
        std::vector<std::uint16_t> regs(static_cast<std::size_t>(count));
        const int rc = modbus_read_registers(ctx, address, count, regs.data());
        EXPECT_EQ(rc, count) << modbus_strerror(errno);
        return rc == count ? regs : std::vector<std::uint16_t>{};
    }

    // errno after a request that must fail
    template <typename Request> int failure(Request&& request) {
        errno = 0;
        EXPECT_EQ(request(ctx), -1);
        return errno;
    }
};

TEST(SimExecutable, ServesLibmodbusAndRemovesItsLinkOnSigterm) {
    TempFolder tmp;
    const fs::path link = tmp.path / "com64";
    SimProcess sim({"--link", link.string(), "--id", "5", "--base", "100"}, tmp.path);
    ASSERT_TRUE(sim.waitForLink(link)) << fileText(sim.err);
    // The link names a pseudo-terminal under /dev/pts.
    EXPECT_TRUE(fs::read_symlink(link).string().starts_with("/dev/pts/"));
    {
        Master master(link, 5);
        auto regs = master.read(100, 9);
        ASSERT_EQ(regs.size(), 9u);
        // Exactly one DI bit is set, and it is below 16, one of four pins.
        EXPECT_EQ(std::popcount(regs[diOffset]), 1);
        EXPECT_LT(regs[diOffset], 16);
        EXPECT_LE(regs[ai0Offset], analogueMaximum);
        EXPECT_LE(regs[ai1Offset], analogueMaximum);
        EXPECT_EQ(regs[receiveCountOffset], 1);
        EXPECT_EQ(regs[sendCountOffset], 0);

        // Addresses are base 100 plus offset: 102 is offset 2, and the three registers from 101
        // cover offsets 1 to 3.
        EXPECT_EQ(modbus_write_register(master.ctx, 102, 200), 1);
        const std::uint16_t three[] = {5, 17, 255};
        EXPECT_EQ(modbus_write_registers(master.ctx, 101, 3, three), 3);
        regs = master.read(101, 3);
        EXPECT_EQ(regs, (std::vector<std::uint16_t>{5, 17, 255}));

        // A PWM of 256, a read at 109 just past the block, and a report slave ID must fail with
        // libmodbus's illegal value, address and function errors.
        EXPECT_EQ(master.failure([](modbus_t* c) { return modbus_write_register(c, 102, 256); }),
                  EMBXILVAL);
        EXPECT_EQ(master.failure([](modbus_t* c) {
            std::uint16_t r;
            return modbus_read_registers(c, 109, 1, &r);
        }),
                  EMBXILADD);
        EXPECT_EQ(master.failure([](modbus_t* c) {
            std::uint8_t id[64];
            return modbus_report_slave_id(c, sizeof id, id);
        }),
                  EMBXILFUN);

        // Another unit's request goes unanswered.
        modbus_set_slave(master.ctx, 6);
        // Unit 6 is ignored, so the request must time out; the timeout is cut to 300 ms to keep
        // that wait short.
        modbus_set_response_timeout(master.ctx, 0, 300'000);
        EXPECT_EQ(master.failure([](modbus_t* c) {
            std::uint16_t r;
            return modbus_read_registers(c, 100, 1, &r);
        }),
                  ETIMEDOUT);
    }
    {
        // A second master after the first has closed the line.
        Master master(link, 5);
        const auto regs = master.read(100, 9);
        ASSERT_EQ(regs.size(), 9u);
        EXPECT_EQ(regs[pwm10Offset], 17);
        // Two reads, two writes and three exceptions make 7 received, all answered, so send is 7
        // and this read is the eighth received; the unit-6 request counts nowhere.
        EXPECT_EQ(regs[receiveCountOffset], 8);
        EXPECT_EQ(regs[sendCountOffset], 7);
        EXPECT_EQ(regs[errorCountOffset], 0);
    }
    // SIGTERM must end the simulator with status 0 and remove the link.
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_FALSE(isLink(link));

    // sim.out holds one line per answered request, as request hex, " -> ", answer hex: eight in
    // all, with no line for the unit-6 request.
    std::istringstream log(fileText(sim.out));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << fileText(sim.out);
    // The read's answer begins with unit 5, function 3 and a byte count of 18.
    EXPECT_TRUE(lines[0].starts_with(bytesToHex(readRequestFrame(5, 100)) + " -> 050312"))
        << lines[0];
    // A single write is answered with its own echo.
    EXPECT_EQ(lines[1], bytesToHex(writeRequestFrame(5, 102, 0, 200)) + " -> " +
                            bytesToHex(writeRequestFrame(5, 102, 0, 200)));
}

// A device whose far end hangs up (here a pseudo-terminal's slave side whose
// master closes) reads as its end of data: the wait tells the loss, then rests
// before it looks again, instead of waking at once for ever.
TEST(FarEndWait, ADeviceThatHangsUpIsLostAndTheWaitRestsBetweenLooks) {
    // The master side sits in an optional so reset can close it after the device is opened,
    // leaving the device with no far end.
    std::optional<SerialLine> master(SerialLine::openPseudoTerminal());
    SerialLine device = SerialLine::openDevice(master->devicePath(), 19200, Parity::none);
    master.reset();
    sigset_t mask;
    // The current signal mask is read and handed to the wait unchanged.
    ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &mask), 0);
    FarEndWait wait(device, mask);
    int bytes = 0, losses = 0, waits = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop ends after three losses or 1000 waits, each wait bounded by the 30 s deadline; the
    // check below allows at most two waits per loss.
    while (losses < 3 && waits < 1000) {
        wait.waitOnce(
            until, [&](std::span<const std::uint8_t>) { ++bytes; }, [&] { ++losses; });
        ++waits;
    }
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(losses, 3);
    EXPECT_LE(waits, 2 * losses) << "each loss is followed by a rest, not by another look";
    // Reopening must fail, since the device of a pseudo-terminal whose master closed does not
    // reappear.
    EXPECT_FALSE(device.reopenDevice()) << "a pseudo-terminal whose master closed never comes back";
}

// What a process has done so far: the CPU time it took, and how often it went
// to sleep of its own accord (in a wait, not when its time slice ran out).
struct ProcessActivity {
    std::chrono::nanoseconds cpu{};
    long sleeps = 0;
};

// CPU time comes from the process's CPU clock and stays zero if that cannot be read. Sleeps come
// from the voluntary_ctxt_switches line of /proc/<pid>/status and stay 0 when that line is absent.
ProcessActivity activityOf(pid_t pid) {
    ProcessActivity activity;
    clockid_t clock{};
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &used) == 0)
        activity.cpu = std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    std::istringstream status(fileText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:"))
            activity.sleeps = std::stol(line.substr(line.find(':') + 1));
    return activity;
}

// Twenty rests between looks at a device that went away, and many times the CPU
// time twenty looks take, sanitized or not.
constexpr long restsLooked = 20;
// A process that spins between looks reaches 100 ms of CPU long before 20 sleeps; one that rests
// reaches 20 sleeps first.
constexpr std::chrono::nanoseconds cpuForTheRests = 100ms;

// A pseudo-terminal's slave side with the far end held by the test, the way a
// USB adapter's device is the far end of its cable.
struct AdapterCable {
    int farEnd = -1;
    std::string device;
    AdapterCable() {
        int deviceFd = -1;
        std::array<char, 128> name{};
        // openpty gives the far end and the device side; the device side is closed at once, so the
        // simulator alone opens it by name.
        if (openpty(&farEnd, &deviceFd, name.data(), nullptr, nullptr) != 0)
            throw std::runtime_error("no pseudo-terminal free");
        close(deviceFd);
        // Without close-on-exec the simulator would inherit the far end, and closing the test's
        // copy would not hang up the line.
        fcntl(farEnd, F_SETFD, FD_CLOEXEC); // only the test holds the far end
        device = name.data();
    }
    ~AdapterCable() { pull(); }
    // Closing at most once lets the destructor call it after a pull.
    void pull() {
        if (farEnd >= 0)
            close(farEnd);
        farEnd = -1;
    }
};

// The simulator on a device named by a stable link (as /dev/serial/by-id/ names
// an adapter): pulled, it says so once and sleeps; plugged in again, it serves
// the device that link now names; it stops cleanly on its signal.
TEST(SimExecutable, ADeviceThatHangsUpLeavesItIdleUntilItIsBack) {
    TempFolder tmp;
    const fs::path byId = tmp.path / "usb-adapter-if00";
    // in_place builds the cable inside the optional, so emplace can later replace it with a new
    // one.
    std::optional<AdapterCable> cable(std::in_place);
    fs::create_symlink(cable->device, byId);
    SimProcess sim({"--device", byId.string()}, tmp.path);
    // Polls sim.err until the text appears or the time runs out.
    const auto says = [&](const std::string& text, std::chrono::milliseconds within) {
        return eventually([&] { return fileText(sim.err).find(text) != std::string::npos; },
                          within);
    };
    ASSERT_TRUE(says("on " + byId.string(), std::chrono::seconds(10))) << fileText(sim.err);
    cable->pull();
    ASSERT_TRUE(says("hung up or went away", std::chrono::seconds(10))) << fileText(sim.err);

    // Resting between looks: each look at the device follows a sleep, and the
    // looks cost next to nothing. A wait that never rests spends the CPU
    // budget long before it has slept as often.
    const ProcessActivity before = activityOf(sim.processId());
    const auto restedOrSpun = [&] {
        const ProcessActivity now = activityOf(sim.processId());
        // Stops waiting as soon as either threshold is reached; the checks then demand the sleeps
        // without the CPU.
        return now.sleeps - before.sleeps >= restsLooked || now.cpu - before.cpu >= cpuForTheRests;
    };
    ASSERT_TRUE(eventually(restedOrSpun)) << "neither slept nor ran";
    const ProcessActivity after = activityOf(sim.processId());
    EXPECT_GE(after.sleeps - before.sleeps, restsLooked);
    EXPECT_LT(after.cpu - before.cpu, cpuForTheRests)
        << "CPU time over " << after.sleeps - before.sleeps << " sleeps";

    // emplace drops the pulled cable and opens a new pseudo-terminal; the link is then pointed at
    // the new device name.
    cable.emplace(); // plugged in again: the link names the new device
    fs::remove(byId);
    fs::create_symlink(cable->device, byId);
    ASSERT_TRUE(says("is back", std::chrono::seconds(10))) << fileText(sim.err);
    const Bytes request = readRequestFrame(1, 0);
    // The request goes in at the far end, as a master on the cable would send it.
    ASSERT_EQ(write(cable->farEnd, request.data(), request.size()), ssize_t(request.size()));
    Bytes answer;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         answer.size() < readAnswerLength && std::chrono::steady_clock::now() < end;) {
        std::uint8_t block[64];
        pollfd far{cable->farEnd, POLLIN, 0};
        if (poll(&far, 1, 100) == 1 && (far.revents & POLLIN)) {
            const ssize_t n = read(cable->farEnd, block, sizeof block);
            if (n > 0)
                answer.insert(answer.end(), block, block + n);
        }
    }
    ASSERT_EQ(answer.size(), 23u);
    // The answer starts with unit 1, function 3 and a byte count of 18.
    EXPECT_EQ(bytesToHex(Bytes(answer.begin(), answer.begin() + 3)), "010312");

    EXPECT_EQ(sim.stop(SIGTERM), 0);
    const std::string said = fileText(sim.err);
    // find and rfind agree only when the text, already found earlier, occurs once.
    EXPECT_EQ(said.find("hung up"), said.rfind("hung up")) << "said once: " << said;
}

// With pacing, 9600 baud and even parity, a master with matching settings still gets its write and
// read served, and receive 2 counts both. SIGINT ends the simulator with status 0 and removes the
// link.
TEST(SimExecutable, PacedWithParityStillServesAndStopsOnSigint) {
    TempFolder tmp;
    const fs::path link = tmp.path / "com7";
    SimProcess sim({"--link", link.string(), "--pace", "--baud", "9600", "--parity", "even"},
                   tmp.path);
    ASSERT_TRUE(sim.waitForLink(link)) << fileText(sim.err);
    {
        Master master(link, 1, 9600, 'E');
        EXPECT_EQ(modbus_write_register(master.ctx, pwm11Offset, 9), 1);
        const auto regs = master.read(0, 9);
        ASSERT_EQ(regs.size(), 9u);
        EXPECT_EQ(regs[pwm11Offset], 9);
        EXPECT_EQ(regs[receiveCountOffset], 2);
    }
    EXPECT_EQ(sim.stop(SIGINT), 0);
    EXPECT_FALSE(isLink(link));
}

// Four paths the simulator did not create: a file, a folder, a link to /dev/null and a dangling
// link outside /dev/pts. Each must make it exit with 1 and say "refusing". The path's type, link
// target and file contents must stay unchanged.
TEST(SimExecutable, RefusesALinkPathThatIsNotItsOwn) {
    TempFolder tmp;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a file", [](const fs::path& p) { std::ofstream(p) << "keep"; }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a link to a live device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
        {"a link to a missing adapter",
         [](const fs::path& p) { fs::create_symlink("/dev/ttyUSB-missing-for-test", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = tmp.path / c.what;
        c.make(path);
        // symlink_status records the type of the path itself, not of what a link points to.
        const auto before = fs::symlink_status(path).type();
        const std::string target = isLink(path) ? fs::read_symlink(path).string() : "";
        SimProcess sim({"--link", path.string()}, tmp.path);
        EXPECT_EQ(sim.waitExit(), 1);
        EXPECT_NE(fileText(sim.err).find("refusing"), std::string::npos) << fileText(sim.err);
        EXPECT_EQ(fs::symlink_status(path).type(), before);
        if (isLink(path)) {
            EXPECT_EQ(fs::read_symlink(path).string(), target);
        } else if (fs::is_regular_file(path)) {
            EXPECT_EQ(fileText(path), "keep");
        }
    }
}

// A link into /dev/pts whose pseudo-terminal is gone is treated as a leftover and replaced by a
// link to a new one, unlike the dangling link refused above.
TEST(SimExecutable, ReplacesALeftoverLinkToAGonePseudoTerminal) {
    TempFolder tmp;
    const fs::path link = tmp.path / "com3";
    fs::create_symlink("/dev/pts/987654", link);
    SimProcess sim({"--link", link.string()}, tmp.path);
    // Waits until the link exists or waitExit(0ms) reports an exit, so a refusal does not wait out
    // the full time.
    eventually([&] { return fs::exists(link) || sim.waitExit(0ms); });
    ASSERT_TRUE(fs::exists(link)) << fileText(sim.err);
    EXPECT_NE(fs::read_symlink(link).string(), "/dev/pts/987654");
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_FALSE(isLink(link));
}

// --com 61 makes the link ports/com61 in the executable's folder. The test skips when that name
// exists, so a running simulator is not disturbed. After SIGTERM the link is gone and the ports
// folder remains.
TEST(SimExecutable, LinksIntoThePortFolderBesideItself) {
    const fs::path link = fs::path(SIM_EXECUTABLE).parent_path() / "ports" / "com61";
    if (isLink(link) || fs::exists(link))
        GTEST_SKIP() << link << " is in use";
    TempFolder tmp;
    SimProcess sim({"--com", "61"}, tmp.path);
    ASSERT_TRUE(sim.waitForLink(link)) << fileText(sim.err);
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_FALSE(isLink(link));
    EXPECT_TRUE(fs::is_directory(link.parent_path()));
}

// Bad options exit with 2 and name the option, the part before any '='; --help exits with 0 and
// prints usage on standard output.
TEST(SimExecutable, BadOptionsExitWithCodeTwoAndHelpWithZero) {
    TempFolder tmp;
    for (const char* bad : {"--id=0", "--parity=odd1", "--whatever"}) {
        SimProcess sim({bad}, tmp.path);
        EXPECT_EQ(sim.waitExit(), 2) << bad;
        // For "--whatever", find returns npos and substr keeps the whole argument.
        EXPECT_NE(fileText(sim.err).find(std::string(bad).substr(0, std::string(bad).find('='))),
                  std::string::npos)
            << fileText(sim.err);
    }
    SimProcess help({"--help"}, tmp.path);
    EXPECT_EQ(help.waitExit(), 0);
    EXPECT_TRUE(fileText(help.out).starts_with("Usage: arduino-slave-sim")) << fileText(help.out);
}

} // namespace
