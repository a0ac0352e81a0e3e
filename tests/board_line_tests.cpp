// The firmware at every line the board's UART can take: each rate of the
// window's list from 300 baud on, with no, even and odd parity, on the Uno and
// the Mega, the chip driven in its own emulated time.

#include "rtu/RtuLine.h"
#include "rtu/SlaveBlock.h"
#include "tests/fixtures/BoardOnLine.h"
#include "tests/fixtures/Frames.h"
#include "tests/fixtures/HexBytes.h"
#include "tests/fixtures/LongWrites.h"
#include "text/TextConvert.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Line {
    const char* board;
    int baud;
    const char* parity; // none, even or odd, as the firmware's build names it
};

std::string nameOf(const Line& line) {
    return std::string(line.board) + "_" + std::to_string(line.baud) + "_8" +
           static_cast<char>(std::toupper(line.parity[0])) + "1";
}

void PrintTo(const Line& line, std::ostream* out) {
    *out << nameOf(line);
}

std::string firmwareOf(const Line& line) {
    const bool uno = std::string(line.board) == "uno";
    return std::string(uno ? UNO_LINES_DIR : MEGA2560_LINES_DIR) + "/" + std::to_string(line.baud) +
           "-" + line.parity + "-1/" + (uno ? UNO_FIRMWARE : MEGA2560_FIRMWARE) + ".elf";
}

BoardOnLine boardOn(const Line& line) {
    return BoardOnLine(firmwareOf(line), line.board, line.baud, line.parity);
}

std::size_t answerBytes(const std::vector<LongWrite>& writes) {
    std::size_t bytes = 0;
    for (const LongWrite& w : writes)
        bytes += w.answer.size();
    return bytes;
}

// The answers sent, in order, are the writes' answers: the first one that is
// not, or the first missing, is told.
void expectTheAnswersOf(const std::vector<LongWrite>& writes, const Bytes& sent) {
    std::size_t at = 0;
    for (const LongWrite& w : writes) {
        const std::size_t end = std::min(at + w.answer.size(), sent.size());
        const Bytes answer(sent.begin() + static_cast<std::ptrdiff_t>(at),
                           sent.begin() + static_cast<std::ptrdiff_t>(end));
        ASSERT_EQ(bytesToHex(answer), bytesToHex(w.answer)) << w.what;
        at = end;
    }
    EXPECT_EQ(at, sent.size()) << "and more after the last answer";
}

// The counters after the writes, read one silence after the last answer.
void expectCounted(BoardOnLine& board, std::size_t writes) {
    const Bytes read = readRequestFrame(1, fcReadHoldingRegisters, 0, readQuantity);
    const std::size_t before = board.sent().size();
    const std::uint64_t end = board.sendAt(board.now() + board.silence(), read);
    board.collectUntil(before + readAnswerLength, end + board.answerAllowance());
    const Bytes answer(board.sent().begin() + static_cast<std::ptrdiff_t>(before),
                       board.sent().end());
    ASSERT_EQ(answer.size(), readAnswerLength) << bytesToHex(answer);
    const auto registerAt = [&](int offset) {
        return answer[static_cast<std::size_t>(3 + 2 * offset)] << 8 |
               answer[static_cast<std::size_t>(4 + 2 * offset)];
    };
    EXPECT_EQ(registerAt(receiveCountOffset), static_cast<int>(writes + 1));
    EXPECT_EQ(registerAt(sendCountOffset), static_cast<int>(writes));
    EXPECT_EQ(registerAt(errorCountOffset), 0);
}

// Each answer began the frame silence after its request's last stop bit, and
// within half a millisecond of it. The chip has a byte once its stop bit is
// sampled, half a bit before the bit ends, and the firmware waits from then;
// the emulated receiver has it only as the bit ends, so the answer comes half
// a bit later here than on the board (0.83 ms at 600 baud, 2 us at 115200).
void expectAnsweredAfterTheSilence(const BoardOnLine& board) {
    const std::uint64_t latest = board.silence() + board.bit() / 2 + EmulatedBoard::clockHz / 2000;
    for (const std::uint64_t cycles : board.observer().turnarounds) {
        EXPECT_GE(cycles, board.silence());
        EXPECT_LE(cycles, latest);
    }
}

void expectALineOfNoFaults(const BoardOnLine& board) {
    EXPECT_EQ(board.observer().resets, 0);
    EXPECT_EQ(board.observer().misreads, 0);
}

std::vector<int> everyWriteQuantity() {
    std::vector<int> quantities(maxWriteQuantity);
    std::iota(quantities.begin(), quantities.end(), 1);
    return quantities;
}

// Every quantity from 1 to 123 registers where a byte leaves the firmware the
// fewest cycles (from 19200 baud on, where the frame silence is 1.75 ms above
// it); below, where a byte's time and the silence grow with every step down,
// the quantities that were once lost: emulating each slow line whole would
// take this machine hours, for work a byte that stays the same.
const std::vector<LongWrite>& writesAt(int baud) {
    static const std::vector<LongWrite> every = longWrites(everyWriteQuantity());
    static const std::vector<LongWrite> hardest = longWrites(testedWriteQuantities);
    return baud >= 19200 ? every : hardest;
}

// Each write once the answer to the one before has come in and gap cycles
// more have passed.
void expectEachAnsweredInTurn(BoardOnLine& board, const std::vector<LongWrite>& writes,
                              std::uint64_t gap) {
    for (const LongWrite& w : writes) {
        const std::size_t before = board.sent().size();
        const std::uint64_t end = board.sendAt(board.now() + gap, w.request);
        board.collectUntil(before + w.answer.size(), end + board.answerAllowance());
        const Bytes answer(board.sent().begin() + static_cast<std::ptrdiff_t>(before),
                           board.sent().end());
        ASSERT_EQ(bytesToHex(answer), bytesToHex(w.answer)) << w.what;
    }
}

// Every answer on time, the counters right and the line without fault.
void expectALineWellKept(BoardOnLine& board, std::size_t writes) {
    expectAnsweredAfterTheSilence(board);
    expectCounted(board, writes);
    expectALineOfNoFaults(board);
}

class EveryLine : public testing::TestWithParam<Line> {
protected:
    const std::vector<LongWrite>& writes() const { return writesAt(GetParam().baud); }
};

// Each request once the answer to the one before is in and the line has
// been quiet for a frame silence.
TEST_P(EveryLine, AnswersEveryWriteOneAtATime) {
    BoardOnLine board = boardOn(GetParam());
    expectEachAnsweredInTurn(board, writes(), board.silence());
    expectALineWellKept(board, writes().size());
}

// Each request the moment the answer to the one before has come in.
TEST_P(EveryLine, AnswersEveryWriteSentBackToBackAfterTheAnswer) {
    BoardOnLine board = boardOn(GetParam());
    expectEachAnsweredInTurn(board, writes(), 0);
    expectALineWellKept(board, writes().size());
}

// Each request one frame silence after the one before ended, answers or not:
// the board takes bytes in while it waits out the silence and sends. Every
// request is longer on the line than the answer before it, which is out
// before the next request ends.
TEST_P(EveryLine, AnswersEveryWriteStreamedAFrameSilenceApart) {
    BoardOnLine board = boardOn(GetParam());
    std::uint64_t end = board.now();
    for (const LongWrite& w : writes())
        end = board.sendAt(end + board.silence(), w.request);
    board.collectUntil(answerBytes(writes()), end + board.answerAllowance());
    expectTheAnswersOf(writes(), board.sent());
    expectALineWellKept(board, writes().size());
}

std::vector<Line> everyLine() {
    std::vector<Line> lines;
    for (const char* board : {"uno", "mega2560"})
        for (const std::int32_t baud : lineBauds)
            if (baud >= 300) // below, the UART's divisor does not fit at 16 MHz
                for (const char* parity : {"none", "even", "odd"})
                    lines.push_back({board, baud, parity});
    return lines;
}

INSTANTIATE_TEST_SUITE_P(BoardEveryLine, EveryLine, testing::ValuesIn(everyLine()),
                         [](const testing::TestParamInfo<Line>& info) {
                             return nameOf(info.param);
                         });

} // namespace
