// The board's firmware on the emulated board, beside the simulator: the window
// shows the inputs the board was given and its writes drive the board's pins,
// the counters move as the simulator's do, and libmodbus as master gets the
// same answers from both for one table of requests.

#include "rtu/SlaveBlock.h"
#include "serial/TApdComPort.h"
#include "tests/fixtures/BoardWorkout.h"
#include "tests/fixtures/FormInFolder.h"
#include "tests/fixtures/Frames.h"
#include "tests/fixtures/HexBytes.h"
#include "tests/fixtures/LibmodbusMaster.h"
#include "tests/fixtures/LongWrites.h"
#include "tests/fixtures/QtLinkedSlave.h"
#include "tests/fixtures/RawLine.h"
#include "tests/fixtures/WindowControl.h"
#include "text/TextConvert.h"
#include "ui/TCheckListBox.h"
#include "ui/TShape.h"
#include "ui/TStringGrid.h"
#include "ui/Unit4.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <modbus.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The world the emulated board is given, and what its firmware reads of it:
// the emulated converter scales 0..5 V to 0..1023.
constexpr int boardDiLevels = 0b1010;
constexpr const char* boardA0Volts = "2.5";
constexpr const char* boardA1Volts = "1";
constexpr int boardA0Reading = 511;
constexpr int boardA1Reading = 204;
constexpr double boardClockHz = 16e6;

// The board whose auto-reset is off answers from its first instant, as the
// simulator does; the resetting one is the Uno as it comes.
enum class Slave { board, resettingBoard, simulator };

const char* nameOf(Slave slave) {
    return slave == Slave::simulator ? "the simulator" : "the emulated board";
}

QStringList argumentsFor(Slave slave) {
    if (slave == Slave::simulator)
        return {"--pace"}; // the wire's timing, so silence ends a frame as on the board
    QStringList arguments{"--board",    BOARD_NAME,
                          "--firmware", ARDUINO_SLAVE_ELF,
                          "--di",       QString::number(boardDiLevels),
                          "--a0",       boardA0Volts,
                          "--a1",       boardA1Volts};
    if (slave == Slave::board)
        arguments.push_back("--no-reset");
    return arguments;
}

// The slave as a child process linked at a path, its output in files of dir;
// stopped when destroyed.
class SlaveProcess : public QtLinkedSlave {
public:
    SlaveProcess(Slave slave, const QTemporaryDir& dir, const QString& link)
        : SlaveProcess(slave, dir, link, argumentsFor(slave)) {}
    SlaveProcess(Slave slave, const QTemporaryDir& dir, const QString& link, QStringList arguments)
        : QtLinkedSlave(slave == Slave::simulator ? SIM_EXECUTABLE : BOARD_EXECUTABLE, arguments,
                        link, dir.path()) {}

    QStringList outputLines() const {
        return QString::fromStdString(outputText()).split('\n', Qt::SkipEmptyParts);
    }

    // How many lines of the output end in text.
    int linesEnding(const QString& text) const {
        int count = 0;
        for (const QString& line : outputLines())
            count += line.endsWith(text) ? 1 : 0;
        return count;
    }
    // True once count lines end in text, within timeout.
    bool waitForLines(const QString& text, int count,
                      std::chrono::milliseconds timeout = 3s) const {
        return QTest::qWaitFor([&] { return linesEnding(text) >= count; },
                               static_cast<int>(timeout.count()));
    }
    // True once a line ending in text follows the count-th line ending in mark.
    bool waitForLineAfter(const QString& mark, int count, const QString& text,
                          std::chrono::milliseconds timeout = 3s) const {
        return QTest::qWaitFor(
            [&] {
                int marks = 0;
                for (const QString& line : outputLines()) {
                    marks += line.endsWith(mark) ? 1 : 0;
                    if (marks >= count && line.endsWith(text))
                        return true;
                }
                return false;
            },
            static_cast<int>(timeout.count()));
    }

    // True once a line of the output ends in text, within timeout.
    bool waitForLineEnding(const QString& text, std::chrono::milliseconds timeout = 2s) const {
        return waitForLines(text, 1, timeout);
    }
};

// ---- the window against the slave ------------------------------------------------

constexpr int windowPort = 3;

// The settings file of a window on windowPort for unit 1, block at address 0.
QByteArray windowSettings() {
    return QString("[Com]\nPortNo=%1\nBaud=19200\n[Modbus]\nIDNUM=1\nHEX=0\nADRDEC=0\n")
        .arg(windowPort)
        .toUtf8();
}

// A click on the check box of item i of the DO check list.
void clickItemBox(TCheckListBox* list, int i) {
    const QRect rect = list->visualItemRect(list->item(i));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(rect.left() + 7, rect.center().y()));
}

// COM3 in the port folder of dir, the folder made.
QString portLink(const QTemporaryDir& dir) {
    return QString::fromStdString(portLinkIn(dir.path().toStdString(), windowPort).string());
}

// The window, shown offscreen, on COM3 of a temporary port folder where the
// slave is linked; unit 1, block at address 0.
class WindowSession {
public:
    explicit WindowSession(Slave slave) : slave_(slave, dir_, portLink(dir_)) {
        form_ = formIn(dir_, windowSettings());
        form_->show();
        if (!QTest::qWaitForWindowExposed(form_.get()))
            throw std::runtime_error("the window was not shown");
    }

    const SlaveProcess& slave() const { return slave_; }
    TForm4& form() { return *form_; }

    template <typename W = QLineEdit> W* control(const char* name) {
        return ::control<W>(*form_, name);
    }
    TStringGrid* grid() { return control<TStringGrid>("StringGrid1"); }
    QString value(int offset) { return grid()->Cells(2, offset + 1); }
    bool lampLit(int n) {
        return control<TShape>(qPrintable(QString("Shape%1").arg(n)))->brushColor() == TForm4::lime;
    }

    // READ, and the table filled from the answer.
    bool read() {
        control("Edit6")->clear();
        QTest::mouseClick(control<QPushButton>("BitBtn8"), Qt::LeftButton);
        return answerShown();
    }
    // The fresh read after a write has been answered, and the refresh is over.
    bool refreshed() {
        return QTest::qWaitFor([&] { return !form_->Timer1->isActive(); }, 2000) && answerShown();
    }
    void clickDoItem(int bit) {
        control("Edit6")->clear();
        clickItemBox(control<TCheckListBox>("CheckListBox1"), bit);
    }
    void pressPwm(int pwm10, int pwm11) {
        grid()->setCells(4, pwm10Offset + 1, QString::number(pwm10));
        grid()->setCells(4, pwm11Offset + 1, QString::number(pwm11));
        control("Edit6")->clear();
        QTest::mouseClick(control<QPushButton>("BitBtn2"), Qt::LeftButton);
    }

    std::array<QString, 3> counters() {
        return {value(receiveCountOffset), value(sendCountOffset), value(errorCountOffset)};
    }

private:
    bool answerShown() {
        return QTest::qWaitFor(
            [&] {
                return control("Edit6")->text().size() == readAnswerHexDigits &&
                       control("Edit2")->text() == "03";
            },
            2000);
    }

    QTemporaryDir dir_;
    SlaveProcess slave_;
    std::unique_ptr<TForm4> form_;
};

TEST(BoardWindow, ReadShowsTheLevelsAndVoltagesTheBoardWasGiven) {
    WindowSession session(Slave::board);
    ASSERT_TRUE(session.read());
    EXPECT_EQ(session.value(diOffset), QString::number(boardDiLevels));
    EXPECT_EQ(session.value(ai0Offset), QString::number(boardA0Reading));
    EXPECT_EQ(session.value(ai1Offset), QString::number(boardA1Reading));
    for (int bit = 0; bit < 4; ++bit)
        EXPECT_EQ(session.lampLit(1 + bit), (boardDiLevels >> bit & 1) != 0) << "DI bit " << bit;
    EXPECT_EQ(session.value(doOffset), "0");
    EXPECT_EQ(session.value(pwm10Offset), "0");
}

TEST(BoardWindow, WritesDriveThePinsAndTheFreshReadShowsThem) {
    WindowSession session(Slave::board);
    const SlaveProcess& board = session.slave();
    ASSERT_TRUE(session.read());

    session.clickDoItem(0);
    EXPECT_TRUE(board.waitForLineEnding("pin 6 -> 1"));
    ASSERT_TRUE(session.refreshed());
    EXPECT_EQ(session.value(doOffset), "1");

    session.clickDoItem(2);
    EXPECT_TRUE(board.waitForLineEnding("pin 8 -> 1"));
    ASSERT_TRUE(session.refreshed());
    EXPECT_EQ(session.value(doOffset), "5");
    EXPECT_TRUE(session.lampLit(5));
    EXPECT_FALSE(session.lampLit(6));
    EXPECT_TRUE(session.lampLit(7));

    session.clickDoItem(0);
    EXPECT_TRUE(board.waitForLineEnding("pin 6 -> 0"));
    ASSERT_TRUE(session.refreshed());
    EXPECT_EQ(session.value(doOffset), "4");

    session.pressPwm(100, 200);
    EXPECT_TRUE(board.waitForLineEnding("pin 10 -> PWM 100/255"));
    EXPECT_TRUE(board.waitForLineEnding("pin 11 -> PWM 200/255"));
    ASSERT_TRUE(session.refreshed());
    EXPECT_EQ(session.value(pwm10Offset), "100");
    EXPECT_EQ(session.value(pwm11Offset), "200");

    session.pressPwm(0, 255); // analogWrite's ends: the pin held low or high
    EXPECT_TRUE(board.waitForLineEnding("pin 10 -> PWM 0/255"));
    EXPECT_TRUE(board.waitForLineEnding("pin 11 -> PWM 255/255"));
    ASSERT_TRUE(session.refreshed());
    EXPECT_EQ(session.value(pwm10Offset), "0");
    EXPECT_EQ(session.value(pwm11Offset), "255");

    // The digital outputs changed once for each write that changed them, and
    // only those written.
    QStringList digital;
    for (const QString& line : board.outputLines())
        if (line.contains(": pin ") && !line.contains("PWM"))
            digital.push_back(line.section(": ", 1));
    EXPECT_EQ(digital, (QStringList{"pin 6 -> 1", "pin 8 -> 1", "pin 6 -> 0"}));
}

// Receive, send and error counts as the window shows them after each step.
using CounterTrail = std::vector<std::array<QString, 3>>;

CounterTrail countersThroughASession(Slave slave) {
    WindowSession session(slave);
    CounterTrail trail;
    auto note = [&](bool answered) {
        EXPECT_TRUE(answered) << nameOf(slave);
        trail.push_back(session.counters());
    };
    note(session.read());
    session.clickDoItem(0);
    note(session.refreshed());
    session.clickDoItem(2);
    note(session.refreshed());
    session.pressPwm(30, 40);
    note(session.refreshed());
    note(session.read());
    return trail;
}

TEST(BoardWindow, CountersMoveAsTheSimulatorsDo) {
    const CounterTrail board = countersThroughASession(Slave::board);
    const CounterTrail simulator = countersThroughASession(Slave::simulator);
    // A read sees itself received but not its own answer sent; each write is one of each.
    const CounterTrail expected{
        {"1", "0", "0"}, {"3", "2", "0"}, {"5", "4", "0"}, {"8", "7", "0"}, {"9", "8", "0"}};
    EXPECT_EQ(board, expected);
    EXPECT_EQ(board, simulator);
}

// ---- libmodbus as master against both slaves -------------------------------------

// How a request goes on the line.
enum class Sending {
    whole,    // as libmodbus sends any raw request
    badCrc,   // its last byte spoilt
    cutShort, // its first five bytes, then silence
};

struct Request {
    std::string what;
    Bytes frame; // with its CRC
    Sending sending;
    // The answer's function code and, for an exception, its code; empty: no answer.
    Bytes expected;
};

// A read of the whole block from unit 1 at address 0.
const Request wholeRead{"read",
                        readRequestFrame(1, fcReadHoldingRegisters, 0, 9),
                        Sending::whole,
                        {fcReadHoldingRegisters}};

std::vector<Request> requestTable() {
    std::vector<Request> table;
    auto add = [&](std::string what, Bytes frame, Bytes expected,
                   Sending sending = Sending::whole) {
        table.push_back({std::move(what), std::move(frame), sending, std::move(expected)});
    };
    const std::uint8_t read03 = fcReadHoldingRegisters;
    const std::uint8_t ex03 = fcReadHoldingRegisters | exceptionBit;
    const std::uint8_t ex06 = fcWriteSingleRegister | exceptionBit;
    const std::uint8_t ex16 = fcWriteMultipleRegisters | exceptionBit;

    add("read of the whole block", readRequestFrame(1, read03, 0, 9), {read03});
    for (int offset = 0; offset < readQuantity; ++offset)
        add("read of register " + std::to_string(offset), readRequestFrame(1, read03, offset, 1),
            {read03});
    add("read of the middle", readRequestFrame(1, read03, 3, 4), {read03});
    add("read with function 04", readRequestFrame(1, fcReadInputRegisters, 0, 9),
        {fcReadInputRegisters});
    add("read past the end", readRequestFrame(1, read03, 8, 2), {ex03, exIllegalDataAddress});
    add("read behind the block", readRequestFrame(1, read03, 9, 1), {ex03, exIllegalDataAddress});
    add("read at the top address", readRequestFrame(1, read03, 0xFFFF, 1),
        {ex03, exIllegalDataAddress});
    add("read of no register", readRequestFrame(1, read03, 0, 0), {ex03, exIllegalDataValue});
    add("read of 125 registers", readRequestFrame(1, read03, 0, 125), {ex03, exIllegalDataAddress});
    add("read of 126 registers", readRequestFrame(1, read03, 0, 126), {ex03, exIllegalDataValue});

    struct Write {
        int offset;
        std::uint16_t value;
        std::uint8_t exception; // 0: accepted
    };
    const Write writes[] = {
        {doOffset, 15, 0},
        {doOffset, 16, exIllegalDataValue},
        {doOffset, 6, 0},
        {pwm10Offset, 255, 0},
        {pwm10Offset, 256, exIllegalDataValue},
        {pwm11Offset, 128, 0},
        {pwm11Offset, 0xFFFF, exIllegalDataValue},
        {diOffset, 1, exIllegalDataAddress},
        {ai0Offset, 1, exIllegalDataAddress},
        {ai1Offset, 1, exIllegalDataAddress},
        {receiveCountOffset, 0, exIllegalDataAddress},
        {sendCountOffset, 0, exIllegalDataAddress},
        {errorCountOffset, 0, exIllegalDataAddress},
        {readQuantity, 0, exIllegalDataAddress},
    };
    for (const Write& w : writes)
        add("write of " + std::to_string(w.value) + " to register " + std::to_string(w.offset),
            writeRequestFrame(1, 0, w.offset, w.value),
            w.exception ? Bytes{ex06, w.exception} : Bytes{fcWriteSingleRegister});
    add("read after the writes", readRequestFrame(1, read03, 0, 9), {read03});

    add("multiple write of DO and both PWM", writeMultipleFrame(1, doOffset, {9, 17, 254}),
        {fcWriteMultipleRegisters});
    add("multiple write over DI", writeMultipleFrame(1, diOffset, {0, 1}),
        {ex16, exIllegalDataAddress});
    add("multiple write over AI", writeMultipleFrame(1, pwm11Offset, {1, 2}),
        {ex16, exIllegalDataAddress});
    add("multiple write of a PWM too high", writeMultipleFrame(1, pwm10Offset, {300, 1}),
        {ex16, exIllegalDataValue});
    // 255 bytes on the line, four times the serial driver's receive buffer:
    // the answer comes only if every byte arrived.
    add("multiple write of the most registers", writeMultipleFrame(1, 0, std::vector<int>(123, 1)),
        {ex16, exIllegalDataAddress});
    // Each byte of these values begins a frame of its own that ends inside the
    // write: more open starts than the board keeps.
    add("multiple write of the most registers, each value announcing a frame",
        writeMultipleFrame(1, 0, std::vector<int>(123, 0x1010)), {ex16, exIllegalDataAddress});
    add("unknown function", withCrc({1, 0x11}), {0x11 | exceptionBit, exIllegalFunction});

    add("read for another unit", readRequestFrame(2, read03, 0, 9), {});
    add("broadcast write", writeRequestFrame(broadcastUnit, 0, pwm10Offset, 77), {});
    add("read with a bad CRC", readRequestFrame(1, read03, 0, 9), {}, Sending::badCrc);
    add("read cut short", readRequestFrame(1, read03, 0, 9), {}, Sending::cutShort);
    add("read at the end", readRequestFrame(1, read03, 0, 9), {read03});
    return table;
}

// A libmodbus RTU master on the link, 19200 8N1, unit 1.
class Master : public LibmodbusMaster {
public:
    explicit Master(const QString& link, int baud = 19200)
        : LibmodbusMaster(link.toStdString(), 1, baud) {}

    // The whole answer, CRC included, or nothing when none comes.
    Bytes ask(const Request& request) {
        send(request);
        const bool answerDue = !request.expected.empty();
        // A slave that answers does so within one line time; one that will not is
        // given ten times that, past the silence that ends a frame cut short.
        modbus_set_response_timeout(ctx, 0, answerDue ? 1'000'000 : 200'000);
        std::uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
        const int length = modbus_receive_confirmation(ctx, answer);
        return length > 0 ? Bytes(answer, answer + length) : Bytes{};
    }

private:
    void send(const Request& request) {
        Bytes frame = request.frame;
        if (request.sending == Sending::whole) {
            // libmodbus puts its own CRC on a raw request.
            modbus_send_raw_request(ctx, frame.data(), static_cast<int>(frame.size() - 2));
            return;
        }
        if (request.sending == Sending::badCrc)
            frame.back() ^= 0xFF;
        else
            frame.resize(5);
        ASSERT_EQ(write(modbus_get_socket(ctx), frame.data(), frame.size()),
                  static_cast<ssize_t>(frame.size()));
    }
};

std::vector<Bytes> answersFrom(Slave slave, const std::vector<Request>& table) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com7");
    SlaveProcess process(slave, dir, link);
    Master master(link);
    std::vector<Bytes> answers;
    for (const Request& request : table)
        answers.push_back(master.ask(request));
    return answers;
}

// The registers of a read's answer by their offset in the block.
std::vector<std::pair<int, std::uint16_t>> registersRead(const Bytes& request,
                                                         const Bytes& answer) {
    std::vector<std::pair<int, std::uint16_t>> registers;
    const int address = rtuWord(request.data() + 2);
    // Counted up to the answer's length: no answer, or a short one, has none.
    for (std::size_t i = 0; 3 + 2 * i + 1 + rtuCrcLength < answer.size(); ++i)
        registers.emplace_back(address + static_cast<int>(i), rtuWord(answer.data() + 3 + 2 * i));
    return registers;
}

bool isRead(const Bytes& answer) {
    return answer.size() > 3 &&
           (answer[1] == fcReadHoldingRegisters || answer[1] == fcReadInputRegisters);
}

// What the board's firmware reads of its inputs.
std::optional<int> boardInput(int offset) {
    switch (offset) {
    case diOffset:
        return boardDiLevels;
    case ai0Offset:
        return boardA0Reading;
    case ai1Offset:
        return boardA1Reading;
    default:
        return std::nullopt;
    }
}

// The answer without its CRC, the inputs' values blanked: those the two slaves
// take from their own worlds.
Bytes withoutInputs(const Request& request, const Bytes& answer) {
    if (answer.empty())
        return answer;
    Bytes kept(answer.begin(), answer.end() - rtuCrcLength);
    if (isRead(answer))
        for (const auto& [offset, value] : registersRead(request.frame, answer))
            if (boardInput(offset))
                rtuPutWord(kept.data() + 3 + 2 * (offset - rtuWord(request.frame.data() + 2)), 0);
    return kept;
}

void expectInputsOfTheBoard(const Request& request, const Bytes& answer) {
    if (!isRead(answer))
        return;
    for (const auto& [offset, value] : registersRead(request.frame, answer)) {
        if (const auto input = boardInput(offset)) {
            EXPECT_EQ(value, *input) << "register " << offset;
        }
    }
}

std::optional<std::uint16_t> registerIn(const Request& request, const Bytes& answer, int offset) {
    for (const auto& [at, value] : registersRead(request.frame, answer))
        if (at == offset)
            return value;
    return std::nullopt;
}

TEST(BoardAndSimulator, AnswerOneTableOfRequestsAlike) {
    const std::vector<Request> table = requestTable();
    const std::vector<Bytes> board = answersFrom(Slave::board, table);
    const std::vector<Bytes> simulator = answersFrom(Slave::simulator, table);
    ASSERT_EQ(board.size(), table.size());
    ASSERT_EQ(simulator.size(), table.size());
    int answered = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Request& request = table[i];
        SCOPED_TRACE(request.what + ": board " + bytesToHex(board[i]) + ", simulator " +
                     bytesToHex(simulator[i]));
        if (request.expected.empty()) {
            EXPECT_TRUE(board[i].empty());
        } else if (board[i].size() > request.expected.size()) {
            const Bytes head(board[i].begin() + 1, board[i].begin() + 1 + request.expected.size());
            EXPECT_EQ(head, request.expected);
        } else {
            ADD_FAILURE() << "no answer where one was due";
        }
        EXPECT_EQ(withoutInputs(request, board[i]), withoutInputs(request, simulator[i]));
        expectInputsOfTheBoard(request, board[i]);
        answered += board[i].empty() ? 0 : 1;
    }
    // The last read: the broadcast's value is held, and every count is as defined.
    const Request& last = table.back();
    EXPECT_EQ(registerIn(last, board.back(), pwm10Offset), 77);
    EXPECT_EQ(registerIn(last, board.back(), doOffset), 9);
    EXPECT_EQ(registerIn(last, board.back(), receiveCountOffset), answered + 1);
    EXPECT_EQ(registerIn(last, board.back(), sendCountOffset), answered - 1);
    EXPECT_EQ(registerIn(last, board.back(), errorCountOffset), 2);
}

// ---- the emulated board as a program ----------------------------------------------

TEST(BoardExecutable, LinksAPseudoTerminalWhileItRunsAndRemovesTheLinkWhenStopped) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    {
        SlaveProcess board(Slave::board, dir, link);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(QFileInfo(link).symLinkTarget().startsWith("/dev/pts/"));
    }
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST(BoardExecutable, InputsFollowTheirPatternsByDefault) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SlaveProcess board(Slave::board, dir, link,
                       {"--board", BOARD_NAME, "--firmware", ARDUINO_SLAVE_ELF, "--no-reset"});
    Master master(link);
    const Bytes first = master.ask(wholeRead);
    // The patterns' next step now, rather than a second later.
    kill(board.processId(), SIGUSR1);
    ASSERT_TRUE(board.waitForLineEnding("inputs a step ahead"));
    const Bytes second = master.ask(wholeRead);
    const auto di = [&](const Bytes& answer) { return registerIn(wholeRead, answer, diOffset); };
    ASSERT_TRUE(di(first) && di(second));
    EXPECT_EQ(std::popcount(*di(first)), 1);
    EXPECT_EQ(std::popcount(*di(second)), 1);
    EXPECT_NE(*di(first), *di(second));
    // A1's sine runs a quarter period behind A0's: where one stands still, the other moves.
    bool moved = false;
    for (int offset : {ai0Offset, ai1Offset}) {
        const auto before = registerIn(wholeRead, first, offset);
        const auto after = registerIn(wholeRead, second, offset);
        ASSERT_TRUE(before && after);
        EXPECT_LE(*after, analogueMaximum);
        moved = moved || *before != *after;
    }
    EXPECT_TRUE(moved);
}

// The RAM painted at power-on shows how deep the stack reached: over the
// hardest run there is, it never came near the static data.
TEST(BoardExecutable, MeasuresTheStackOverTheHardestRun) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SlaveProcess board(
        Slave::board, dir, link,
        {"--board", BOARD_NAME, "--firmware", ARDUINO_SLAVE_ELF, "--no-reset", "--memory"});
    const std::vector<WorkoutStep> steps = boardWorkout();
    const std::vector<Bytes> answers = runWorkout(board.device(), steps);
    EXPECT_EQ(answers.size(), answersDue(steps));
    ASSERT_EQ(board.stop(SIGTERM), 0);
    const std::string output = board.outputText();
    const std::optional<MemoryLine> m = memoryLineIn(output);
    ASSERT_TRUE(m) << output;
    EXPECT_GT(m->flash, 0u);
    EXPECT_GT(m->staticRam, 0u);
    EXPECT_GT(m->peakStack, 0u);
    EXPECT_GT(m->neverTouched, 0u);
    EXPECT_EQ(m->staticRam + m->peakStack + m->neverTouched, m->ram);
    EXPECT_EQ(m->ram, unsigned{BOARD_RAM_SIZE});
}

// On a half-duplex RS-485 bus the driver is on for exactly the answer: on
// before its first start bit and off after its last stop bit, each within a
// bit time, over the hardest run there is; never on while the board receives.
TEST(BoardRs485, TheDriverIsOnForEachAnswerWithinABitTimeOfItsEdges) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SlaveProcess board(Slave::board, dir, link,
                       {"--board", BOARD_NAME, "--firmware", ARDUINO_SLAVE_RS485_ELF, "--no-reset",
                        "--rs485-de", "12"});
    const std::vector<WorkoutStep> steps = boardWorkout();
    const std::vector<Bytes> answers = runWorkout(board.device(), steps);
    ASSERT_EQ(board.stop(SIGTERM), 0);
    const QStringList lines = board.outputLines();
    const std::vector<DriverEnableEdges> edges = driverEnableEdgesIn(board.outputText());
    ASSERT_EQ(edges.size(), answers.size()) << lines.join('\n').toStdString();
    for (std::size_t i = 0; i < edges.size(); ++i) {
        SCOPED_TRACE("answer " + std::to_string(i));
        EXPECT_EQ(static_cast<std::size_t>(edges[i].bytes), answers[i].size());
        EXPECT_GE(edges[i].riseToStart, 0);
        EXPECT_LE(edges[i].riseToStart, edges[i].bitCycles);
        EXPECT_GE(edges[i].stopToFall, 0);
        EXPECT_LE(edges[i].stopToFall, edges[i].bitCycles);
    }
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains("while it was off")) << line.toStdString();
        EXPECT_FALSE(line.contains("nothing sent")) << line.toStdString();
    }
}

TEST(BoardExecutable, RefusesBadOptionsNamingThemAndHelps) {
    const char* bad[] = {"--di=16",      "--di=high",   "--a0=5.5",      "--a1=-1",
                         "--com=65",     "--firmware=", "--bootloader=", "--timing=1",
                         "--no-reset=1", "--whatever",  "--rs485-de=13", "--memory=1",
                         "--board=due"};
    for (const char* option : bad) {
        QProcess board;
        board.start(BOARD_EXECUTABLE, {option});
        ASSERT_TRUE(board.waitForFinished(5000)) << option;
        EXPECT_EQ(board.exitCode(), 2) << option;
        const QString name = QString(option).section('=', 0, 0);
        EXPECT_TRUE(QString(board.readAllStandardError()).contains(name)) << option;
    }
    QProcess help;
    help.start(BOARD_EXECUTABLE, {"--help"});
    ASSERT_TRUE(help.waitForFinished(5000));
    EXPECT_EQ(help.exitCode(), 0);
    const QString text = help.readAllStandardOutput();
    EXPECT_TRUE(text.startsWith("Usage: arduino-board"));
    for (const char* option :
         {"--com", "--link", "--board", "--firmware", "--bootloader", "--no-reset", "--di", "--a0",
          "--a1", "--timing", "--rs485-de", "--memory"})
        EXPECT_TRUE(text.contains(option)) << option;
    // Which of the pseudo-terminal's events stands for DTR.
    EXPECT_TRUE(text.contains("opening its far end stands for DTR rising"));
    EXPECT_TRUE(text.contains("HUPCL"));
}

// The Uno's bootloader (ARDUINO_SLAVE_HEX and the rest): only in the Uno's
// build of these tests.
#ifdef ARDUINO_SLAVE_HEX
TEST(BoardExecutable, RefusesABootloaderThatIsNoneForTheBootSection) {
    const std::pair<QString, QString> cases[] = {
        {"/nonexistent/optiboot.hex", "cannot read the bootloader"},
        // Loaded at 0: the firmware's image, not a bootloader's.
        {ARDUINO_SLAVE_HEX, "does not fit the boot section"},
        // 532 bytes with the LED flashes: past the end of the flash.
        {QString(ARDUINO_AVR_DIR) + "/bootloaders/optiboot/optiboot_atmega328.hex",
         "does not fit the boot section"},
    };
    for (const auto& [bootloader, refusal] : cases) {
        QTemporaryDir dir;
        QProcess board;
        board.start(BOARD_EXECUTABLE, {"--link", dir.filePath("com9"), "--bootloader", bootloader});
        ASSERT_TRUE(board.waitForFinished(5000)) << qPrintable(bootloader);
        EXPECT_EQ(board.exitCode(), 1) << qPrintable(bootloader);
        const QString errors = board.readAllStandardError();
        EXPECT_TRUE(errors.contains(refusal) && errors.contains(bootloader)) << qPrintable(errors);
        EXPECT_FALSE(QFileInfo(dir.filePath("com9")).exists());
    }
}
#endif

// ---- the board as it comes: reset when its port opens ----------------------------

// What the resetting board prints on its way from a reset to the firmware.
const QString dtrReset = "reset (DTR rose: the port was opened)";
const QString bootloaderListens = "serial receiver on at 117647 baud, 8N1";
const QString watchdogReset = "reset (watchdog)";
const QString firmwareListens = "serial receiver on at 19231 baud, 8N1";

// The far end of the board's line opened as a host opens a port, raw at
// 19200 baud 8N1; closed when it goes.
class HostPort {
public:
    explicit HostPort(const QString& link) : line_(link.toStdString()) {}

    void setSpeed(speed_t speed) {
        retune([speed](termios& tio) { cfsetspeed(&tio, speed); });
    }
    void send(const Bytes& frame) { line_.write(frame); }
    // What comes within the time given, or until count bytes are in.
    Bytes bytesWithin(std::chrono::milliseconds time, std::size_t count = SIZE_MAX) {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + time;
        while (got.size() < count && std::chrono::steady_clock::now() < end)
            line_.readSome(got, 10);
        return got;
    }

    // stty -hupcl: the last close leaves DTR up.
    void keepDtrOnClose() {
        retune([](termios& tio) { tio.c_cflag &= ~HUPCL; });
    }

    // A read of the block, answered whole within a second.
    bool readAnswered() {
        line_.write(wholeRead.frame);
        const Bytes answer = bytesWithin(1s, readAnswerLength);
        return answer.size() == readAnswerLength && answer[1] == fcReadHoldingRegisters;
    }

private:
    template <typename Change> void retune(Change change) {
        termios tio{};
        tcgetattr(line_.fd(), &tio);
        change(tio);
        tcsetattr(line_.fd(), TCSANOW, &tio);
    }

    RawLine line_;
};

#ifdef ARDUINO_SLAVE_HEX
TEST(BoardAutoReset, FollowsDtrAsTheTtyDriverDrivesItFromOpensAndCloses) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SlaveProcess board(Slave::resettingBoard, dir, link);
    // Powered on, the bootloader starts the firmware at once.
    ASSERT_TRUE(board.waitForLines(firmwareListens, 1));
    EXPECT_EQ(board.linesEnding(bootloaderListens), 0);
    {
        HostPort port(link);
        ASSERT_TRUE(board.waitForLines(firmwareListens, 2));
        // The bootloader listens first, until its watchdog starts the firmware.
        QStringList events;
        for (const QString& line : board.outputLines())
            if (line.contains("reset") || line.contains("serial receiver"))
                events.push_back(line.section(": ", 1));
        EXPECT_EQ(events, (QStringList{firmwareListens, dtrReset, bootloaderListens, watchdogReset,
                                       firmwareListens}));
        {
            HostPort second(link); // opened and closed while DTR is up
        }
        EXPECT_TRUE(port.readAnswered());
        EXPECT_EQ(board.linesEnding(dtrReset), 1);
    } // the last close, HUPCL set: DTR falls
    {
        HostPort probe(link); // a brief open, as the port list's at start
    }
    EXPECT_TRUE(board.waitForLines(dtrReset, 2));
    {
        HostPort port(link);
        ASSERT_TRUE(board.waitForLines(dtrReset, 3));
        ASSERT_TRUE(board.waitForLineAfter(dtrReset, 3, firmwareListens));
        port.keepDtrOnClose();
    }
    HostPort port(link); // DTR stayed up: the firmware answers at once
    EXPECT_TRUE(port.readAnswered());
    EXPECT_EQ(board.linesEnding(dtrReset), 3);
}
#endif

TEST(BoardAutoReset, IsOffWithNoReset) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SlaveProcess board(Slave::board, dir, link);
    // The Mega's bootloader listens a while at power-on; the Uno's not at all.
    const int atPowerOn = board.linesEnding(bootloaderListens);
    EXPECT_EQ(atPowerOn, std::string(BOARD_NAME) == "uno" ? 0 : 1);
    for (int open = 0; open < 3; ++open) {
        HostPort port(link);
        EXPECT_TRUE(port.readAnswered()) << "open " << open;
    }
    EXPECT_EQ(board.linesEnding(dtrReset), 0);
    EXPECT_EQ(board.linesEnding(bootloaderListens), atPowerOn);
}

// Each board as it comes: opening the port resets it, its bootloader listens
// at 115200 baud, and once that has started the firmware, the firmware answers.
TEST(BoardAutoReset, TheFirmwareAnswersOnceItsBootloaderHasStartedIt) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SlaveProcess board(Slave::resettingBoard, dir, link);
    ASSERT_TRUE(board.waitForLines(firmwareListens, 1));
    HostPort port(link);
    ASSERT_TRUE(board.waitForLines(dtrReset, 1));
    EXPECT_TRUE(board.waitForLineAfter(dtrReset, 1, bootloaderListens));
    ASSERT_TRUE(board.waitForLineAfter(dtrReset, 1, firmwareListens));
    EXPECT_TRUE(port.readAnswered());
}

// The board ready behind a port held open, so that programs opening it
// after meet no reset: as a terminal holding the port would.
std::unique_ptr<HostPort> holdReady(const SlaveProcess& board, const QString& link) {
    const int resets = board.linesEnding(dtrReset);
    auto holder = std::make_unique<HostPort>(link);
    if (!board.waitForLineAfter(dtrReset, resets + 1, firmwareListens))
        throw std::runtime_error("the board did not start its firmware after the reset");
    return holder;
}

#ifdef ARDUINO_SLAVE_MEGA2560_HEX
// The README's line for the Mega, through its stk500v2 bootloader: its exit
// code and output.
std::pair<int, QString> avrdudeFlashMega(const QString& link, const QString& hex) {
    QProcess avrdude;
    avrdude.setProcessChannelMode(QProcess::MergedChannels);
    avrdude.start("avrdude", {"-p", "m2560", "-c", "wiring", "-P", link, "-b", "115200", "-D", "-U",
                              QString("flash:w:%1:i").arg(hex)});
    if (!avrdude.waitForFinished(60000))
        return {-1, "avrdude did not finish: " + avrdude.readAll()};
    return {avrdude.exitCode(), avrdude.readAll()};
}

// The README's line for the Mega flashes the firmware, and the board runs
// what it wrote.
TEST(BoardFlashing, TheReadmesMegaLineFlashesTheFirmwareAndTheBoardRunsIt) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SlaveProcess board(Slave::resettingBoard, dir, link);
    const auto [status, output] = avrdudeFlashMega(link, ARDUINO_SLAVE_MEGA2560_HEX);
    EXPECT_EQ(status, 0) << qPrintable(output);
    EXPECT_TRUE(output.contains("bytes of flash verified")) << qPrintable(output);
    const auto port = holdReady(board, link);
    EXPECT_TRUE(port->readAnswered());
}
#endif

// mbpoll's one read of the block from unit on link at 19200 baud, no parity:
// its exit code and output.
std::pair<int, QString> mbpollRead(const QString& link, int unit, int stopBits = 1) {
    QProcess mbpoll;
    mbpoll.start("mbpoll", {"-m", "rtu",
                            "-a", QString::number(unit),
                            "-b", "19200",
                            "-P", "none",
                            "-s", QString::number(stopBits),
                            "-t", "4",
                            "-r", "0",
                            "-c", "9",
                            "-0", "-1",
                            "-o", "0.5",
                            link});
    if (!mbpoll.waitForFinished(10000))
        return {-1, "mbpoll did not finish"};
    return {mbpoll.exitCode(), mbpoll.readAllStandardOutput()};
}

// The block as mbpoll prints it holds the board's inputs.
bool showsTheBoardsInputs(const QString& registers) {
    return registers.contains("[0]: \t" + QString::number(boardDiLevels));
}

// The firmware built for two stop bits sets its UART so, and a master
// sending two reads the block.
TEST(BoardLine, TwoStopBitsWhereTheFirmwareWasBuiltForThem) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SlaveProcess board(Slave::board, dir, link,
                       {"--board", BOARD_NAME, "--firmware", ARDUINO_SLAVE_8N2_ELF, "--no-reset",
                        "--di", QString::number(boardDiLevels)});
    ASSERT_TRUE(board.waitForLineEnding("serial receiver on at 19231 baud, 8N2"));
    const auto [status, registers] = mbpollRead(link, 1, 2);
    EXPECT_EQ(status, 0) << qPrintable(registers);
    EXPECT_TRUE(showsTheBoardsInputs(registers)) << qPrintable(registers);
}

TEST(BoardLine, CarriesBytesOnlyBetweenMatchingBitRates) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SlaveProcess board(Slave::board, dir, link);
    for (const int baud : {115200, 9600, 38400}) {
        Master master(link, baud);
        EXPECT_TRUE(master.ask(wholeRead).empty()) << baud << " baud";
    }
    EXPECT_TRUE(board.waitForLineEnding("framing errors)"));
    Master master(link);
    const Bytes answer = master.ask(wholeRead);
    ASSERT_EQ(answer.size(), 23u);
    // Two stop bits from the master: a receiver looks at the first only.
    termios tio{};
    tcgetattr(modbus_get_socket(master.ctx), &tio);
    tio.c_cflag |= CSTOPB;
    tcsetattr(modbus_get_socket(master.ctx), TCSANOW, &tio);
    EXPECT_EQ(master.ask(wholeRead).size(), 23u);
}

// The window against the Uno as it comes. The port list's probe at start
// resets the board already; every READ that opens the port resets it again,
// and its request meets the bootloader at 115200 baud: the bootloader reads
// other bytes, with framing errors, gives up within milliseconds and starts
// the firmware. The window shows its request and no answer.
// The answer leaves at the board's rate after the far end has switched to
// twice it: the far end reads other bytes, every one the bridge's UART made
// of them, framing errors and all.
TEST(BoardLine, AnAnswerAtTheWrongRateReachesTheFarEndAsItsReceiverReadsIt) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SlaveProcess board(Slave::board, dir, link);
    HostPort port(link);
    // 255 bytes, 133 ms on the line before the exception answer leaves.
    port.send(writeMultipleFrame(1, 0, std::vector<int>(123, 1)));
    std::this_thread::sleep_for(50ms);
    port.setSpeed(B38400);
    const Bytes got = port.bytesWithin(500ms);
    ASSERT_TRUE(board.waitForLineEnding("framing errors)"));
    const QString told = board.outputLines().filter("the far end read").value(0);
    const QRegularExpressionMatch counts =
        QRegularExpression(
            R"(read (\d+) characters .*the line at 38400 baud, the board at 19231; (\d+) framing)")
            .match(told);
    ASSERT_TRUE(counts.hasMatch()) << qPrintable(told);
    EXPECT_EQ(got.size(), counts.captured(1).toUInt()) << bytesToHex(got);
    EXPECT_GT(got.size(), 5u); // the answer's 5 characters, read twice as fast
    EXPECT_GT(counts.captured(2).toInt(), 0);
}

// ---- the ends of the bit rates ---------------------------------------------------

// The emulated board keeps its clock in step with the wall clock only while it
// has a core to itself: on a machine loaded past its cores it falls behind by
// seconds, and so do its answers, though not on its own cycles, which these
// tests time.
constexpr auto boardBehindTheClock = 10s;

// The board running the firmware built for a bit rate, its auto-reset off,
// each answer's turnaround printed; the host's end at that rate.
struct BoardAtRate {
    BoardAtRate(const char* firmware, speed_t speed)
        : board(Slave::board, dir, dir.filePath("com9"),
                {"--board", BOARD_NAME, "--firmware", firmware, "--no-reset", "--timing"}),
          port(dir.filePath("com9")) {
        port.setSpeed(speed);
    }

    QTemporaryDir dir;
    SlaveProcess board;
    HostPort port;
};

// The counters after every write, as a read sees them.
void expectCounted(HostPort& port, std::size_t writes) {
    port.send(wholeRead.frame);
    const Bytes answer = port.bytesWithin(boardBehindTheClock, readAnswerLength);
    ASSERT_EQ(answer.size(), readAnswerLength) << bytesToHex(answer);
    EXPECT_EQ(registerIn(wholeRead, answer, receiveCountOffset), writes + 1);
    EXPECT_EQ(registerIn(wholeRead, answer, sendCountOffset), writes);
    EXPECT_EQ(registerIn(wholeRead, answer, errorCountOffset), 0);
}

// At 115200 baud a byte comes every 1360 cycles of the board's clock: every
// request is taken whole, however long and whatever its data.
TEST(BoardTopRate, KeepsEveryLongWriteSentBackToBack) {
    BoardAtRate at(ARDUINO_SLAVE_115200_ELF, B115200);
    const std::vector<LongWrite> writes = longWrites(testedWriteQuantities);
    for (const LongWrite& w : writes) {
        at.port.send(w.request);
        EXPECT_EQ(at.port.bytesWithin(boardBehindTheClock, w.answer.size()), w.answer) << w.what;
    }
    expectCounted(at.port, writes.size());
}

// Each request begins the frame silence after the one before ended, while the
// answers go out: the board takes bytes in while it waits and sends. Each
// request takes longer on the line than the silence, so its answer is out
// before the next request ends even where the pseudo-terminal closes a gap.
TEST(BoardTopRate, KeepsEveryLongWriteStreamedASilenceApart) {
    BoardAtRate at(ARDUINO_SLAVE_115200_ELF, B115200);
    std::vector<int> quantities;
    std::ranges::copy_if(testedWriteQuantities, std::back_inserter(quantities),
                         [](int quantity) { return quantity >= 16; });
    const std::vector<LongWrite> writes = longWrites(quantities);
    Bytes expected;
    auto next = std::chrono::steady_clock::now();
    for (const LongWrite& w : writes) {
        std::this_thread::sleep_until(next);
        at.port.send(w.request);
        next += std::chrono::microseconds(lineMicros(115200, 10, w.request.size()) +
                                          frameSilenceMicros(115200, 10));
        expected.insert(expected.end(), w.answer.begin(), w.answer.end());
    }
    const Bytes answers = at.port.bytesWithin(boardBehindTheClock, expected.size());
    EXPECT_EQ(bytesToHex(answers), bytesToHex(expected));
    expectCounted(at.port, writes.size());
}

// The answer's first start bit comes the frame silence after the request's
// last stop bit (3.5 characters, 1.75 ms above 19200 baud), and within half
// a millisecond of it, timed on the board's cycles.
TEST(BoardLine, AnswersOnceTheFrameSilenceHasFollowedTheRequest) {
    struct Rate {
        const char* firmware;
        speed_t speed;
        std::uint32_t baud;
    };
    const Rate rates[] = {{ARDUINO_SLAVE_1200_ELF, B1200, 1200},
                          {ARDUINO_SLAVE_ELF, B19200, 19200},
                          {ARDUINO_SLAVE_115200_ELF, B115200, 115200}};
    const Bytes write = writeRequestFrame(1, 0, pwm10Offset, 40);
    for (const Rate& rate : rates) {
        SCOPED_TRACE(std::to_string(rate.baud) + " baud");
        BoardAtRate at(rate.firmware, rate.speed);
        // A request that crosses the firmware's start of its receiver (the
        // Mega's sets its rate in two steps) is answered but not timed: the
        // first answer says the firmware listens, the three after it are timed.
        for (const Bytes& request : {wholeRead.frame, wholeRead.frame, write, wholeRead.frame}) {
            at.port.send(request);
            const std::size_t length = request == write ? write.size() : readAnswerLength;
            ASSERT_EQ(at.port.bytesWithin(boardBehindTheClock, length).size(), length);
        }
        const auto timedSinceTheReceiverStarted = [&] {
            int timed = 0;
            for (const QString& line : at.board.outputLines()) {
                if (line.contains("serial receiver on"))
                    timed = 0;
                timed += line.contains("turnaround ") ? 1 : 0;
            }
            return timed;
        };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return timedSinceTheReceiverStarted() >= 3; },
            static_cast<int>(std::chrono::milliseconds(boardBehindTheClock).count())))
            << at.board.outputLines().join('\n').toStdString();
        const double silence = frameSilenceMicros(rate.baud, 10) * 16.0;
        const double target = silence + 0.5e-3 * boardClockHz;
        for (const QString& line : at.board.outputLines().filter("turnaround ")) {
            const double cycles = line.section("turnaround ", 1).section(' ', 0, 0).toDouble();
            EXPECT_GE(cycles, silence) << line.toStdString();
            EXPECT_LE(cycles, target) << line.toStdString();
        }
    }
}

#ifdef ARDUINO_SLAVE_HEX
TEST(BoardWindowResetting, TheReadThatOpensThePortIsLostAndTheNextIsAnsweredAnew) {
    WindowSession session(Slave::resettingBoard);
    const SlaveProcess& board = session.slave();
    ASSERT_TRUE(board.waitForLines(dtrReset, 1)); // the port list's probe
    int resets = board.linesEnding(dtrReset);

    const auto readAfterOpening = [&] {
        EXPECT_FALSE(session.read());
        EXPECT_EQ(session.control("Edit5")->text(), "01030000000985CC");
        EXPECT_EQ(session.control("Edit6")->text(), "");
        EXPECT_EQ(session.control("Edit3")->text(), "");
        EXPECT_EQ(board.linesEnding(dtrReset), ++resets);
        EXPECT_TRUE(board.waitForLineAfter(dtrReset, resets, "framing errors)"));
        ASSERT_TRUE(board.waitForLineAfter(dtrReset, resets, firmwareListens));
    };
    readAfterOpening();
    EXPECT_EQ(session.value(diOffset), "");

    // Ready, the board answers whole; its counters began at its reset.
    ASSERT_TRUE(session.read());
    EXPECT_EQ(session.value(diOffset), QString::number(boardDiLevels));
    EXPECT_EQ(session.value(ai0Offset), QString::number(boardA0Reading));
    EXPECT_EQ(session.counters(), (std::array<QString, 3>{"1", "0", "0"}));
    // While the port stays open, no READ resets it.
    ASSERT_TRUE(session.read());
    ASSERT_TRUE(session.read());
    EXPECT_EQ(session.counters(), (std::array<QString, 3>{"3", "2", "0"}));
    EXPECT_EQ(board.linesEnding(dtrReset), resets);

    // Closed, the port opens again at the next READ, and the board resets.
    QTest::mouseClick(session.control<QPushButton>("Button1"), Qt::LeftButton);
    readAfterOpening();
    ASSERT_TRUE(session.read());
    EXPECT_EQ(session.counters(), (std::array<QString, 3>{"1", "0", "0"}));
}

// ---- flashing through the bootloader ------------------------------------------------

// The README's flashing line on link, the part given to -p: its exit code and output.
// The reset that the port's opening gives the board and avrdude's first bytes
// can cross, and Optiboot then leaves for the firmware before it hears
// avrdude, which never gets in sync; the README tells users of a real board
// to run the line once more then, and so does this.
std::pair<int, QString> avrdudeFlash(const QString& link, const QString& part,
                                     const QString& hex = ARDUINO_SLAVE_HEX) {
    std::pair<int, QString> result;
    for (int run = 0; run < 2; ++run) {
        QProcess avrdude;
        avrdude.setProcessChannelMode(QProcess::MergedChannels);
        avrdude.start("avrdude", {"-p", part, "-c", "arduino", "-P", link, "-b", "115200", "-U",
                                  QString("flash:w:%1:i").arg(hex)});
        if (!avrdude.waitForFinished(60000))
            return {-1, "avrdude did not finish: " + avrdude.readAll()};
        result = {avrdude.exitCode(), avrdude.readAll()};
        if (result.first == 0 || !result.second.contains("not in sync"))
            break;
    }
    return result;
}

// The board's bootloader with the firmware built for unit 7 below it.
QStringList unit7Board() {
    return {"--firmware", UNIT7_FIRMWARE_ELF, "--di", QString::number(boardDiLevels)};
}

TEST(BoardFlashing, TheReadmesLineFlashesTheShippedFirmwareAndTheBoardRunsIt) {
    QTemporaryDir dir;
    const QString link = portLink(dir);
    SlaveProcess board(Slave::resettingBoard, dir, link, unit7Board());
    {
        const auto holder = holdReady(board, link);
        EXPECT_EQ(mbpollRead(link, 7).first, 0);
        EXPECT_NE(mbpollRead(link, 1).first, 0);
    }
    const auto [status, output] = avrdudeFlash(link, "m328p");
    ASSERT_EQ(status, 0) << qPrintable(output);
    EXPECT_TRUE(output.contains("bytes of flash verified")) << qPrintable(output);

    const auto holder = holdReady(board, link);
    const auto [unit1Status, registers] = mbpollRead(link, 1);
    EXPECT_EQ(unit1Status, 0);
    EXPECT_TRUE(showsTheBoardsInputs(registers)) << qPrintable(registers);
    EXPECT_NE(mbpollRead(link, 7).first, 0);

    // The window, opening the port while it is held, reads unit 1.
    const auto form = formIn(dir, windowSettings());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTest::mouseClick(control<QPushButton>(*form, "BitBtn8"), Qt::LeftButton);
    auto* answer = control(*form, "Edit6");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return answer->text().size() == readAnswerHexDigits; }, 2000));
    EXPECT_EQ(control(*form, "Edit1")->text(), "1");
    EXPECT_EQ(control<TStringGrid>(*form, "StringGrid1")->Cells(2, diOffset + 1),
              QString::number(boardDiLevels));
}

TEST(BoardFlashing, AWrongPartFailsOnTheSignatureAndLeavesTheFirmware) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SlaveProcess board(Slave::resettingBoard, dir, link, unit7Board());
    const auto [status, output] = avrdudeFlash(link, "m168");
    EXPECT_NE(status, 0);
    EXPECT_TRUE(output.contains("expected signature for ATmega168 is 1E 94 06"))
        << qPrintable(output);
    EXPECT_TRUE(output.contains("device signature = 0x1e950f")) << qPrintable(output);
    const auto holder = holdReady(board, link);
    EXPECT_EQ(mbpollRead(link, 7).first, 0);
}
#endif

#ifdef SKETCH_HEX
// ---- the sketch, as the Arduino IDE builds and uploads it --------------------------

// The IDE's upload for the board: avrdude through its bootloader, the flash
// verified against the hex. The Uno starts on the firmware for unit 7, so
// that an answer of unit 1 is the sketch's.
#ifdef ARDUINO_SLAVE_HEX
QStringList boardBeforeTheUpload() {
    return unit7Board();
}
std::pair<int, QString> uploadSketch(const QString& link) {
    return avrdudeFlash(link, "m328p", SKETCH_HEX);
}
#else
QStringList boardBeforeTheUpload() {
    return argumentsFor(Slave::resettingBoard);
}
std::pair<int, QString> uploadSketch(const QString& link) {
    return avrdudeFlashMega(link, SKETCH_HEX);
}
#endif

TEST(BoardSketch, TheIdesBuildUploadedThroughTheBootloaderAnswersMbpoll) {
    QTemporaryDir dir;
    const QString link = dir.filePath("com9");
    SlaveProcess board(Slave::resettingBoard, dir, link, boardBeforeTheUpload());
    holdReady(board, link); // running its firmware, as a board plugged in a while ago
    const auto [status, output] = uploadSketch(link);
    ASSERT_EQ(status, 0) << qPrintable(output);
    EXPECT_TRUE(output.contains("bytes of flash verified")) << qPrintable(output);
    const auto holder = holdReady(board, link);
    const auto [unit1Status, registers] = mbpollRead(link, 1);
    EXPECT_EQ(unit1Status, 0) << qPrintable(registers);
    EXPECT_TRUE(showsTheBoardsInputs(registers)) << qPrintable(registers);
}
#endif

} // namespace
