// The window's commands end to end, offscreen, over a pseudo-terminal: the
// test is the slave (it sees the exact bytes and answers by hand), or a
// libmodbus slave holding the Arduino register map answers.

#include "protocol/ModbusFrames.h"
#include "serial/TApdComPort.h"
#include "tests/fixtures/EditorMoves.h"
#include "tests/fixtures/ErrorBoxWatcher.h"
#include "tests/fixtures/FlockHolder.h"
#include "tests/fixtures/FormInFolder.h"
#include "tests/fixtures/Frames.h"
#include "tests/fixtures/HexBytes.h"
#include "tests/fixtures/LibmodbusSlave.h"
#include "tests/fixtures/PtyPair.h"
#include "tests/fixtures/WindowControl.h"
#include "tests/fixtures/WorkedRead.h"
#include "text/TextConvert.h"
#include "ui/TCheckListBox.h"
#include "ui/TShape.h"
#include "ui/TStringGrid.h"
#include "ui/TUpDown.h"
#include "ui/Unit4.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::string toHex(const Bytes& bytes) {
    return bytesToHex(bytes);
}

// The requests as the echo fields show them.
std::string readRequest(int unit, int address) {
    return bytesToHex(readRequestFrame(unit, address));
}

std::string writeRequest(int unit, int address, int offset, std::uint16_t value) {
    return bytesToHex(writeRequestFrame(unit, address, offset, value));
}

// The window on port COM3, a pseudo-terminal whose far end the test holds.
class Commands : public ::testing::Test {
protected:
    QTemporaryDir dir;
    PtyPair pty;
    std::unique_ptr<TForm4> form;

    void SetUp() override {
        pty.linkAs(dir.filePath("ports").toStdString(), 3);
        form = formIn(dir, workedWindowSettings);
        ASSERT_EQ(combo("ComboBox1")->currentText(), "COM3");
    }

    template <typename W = QLineEdit> W* control(const char* name) {
        return ::control<W>(*form, name);
    }
    QComboBox* combo(const char* name) { return control<QComboBox>(name); }
    TStringGrid* grid() { return control<TStringGrid>("StringGrid1"); }
    QString text(const char* name) { return control(name)->text(); }
    void setText(const char* name, const QString& value) { control(name)->setText(value); }
    void click(const char* button) {
        QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
    }
    void setHex(bool on) {
        QSignalBlocker quiet(control<QCheckBox>("CheckBox1"));
        control<QCheckBox>("CheckBox1")->setChecked(on);
    }

    // The requests the program has sent since the last look, as hexadecimal
    // frames, once the refresh it has scheduled, if any, has gone out too.
    std::vector<std::string> sentFrames() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->Timer1->isActive(); }, 2000));
        return sentFramesSoFar();
    }
    // The same, a refresh still scheduled left for a later look: everything
    // the far end receives up to a mark the test sends through the program's
    // own port, which arrives behind whatever the program wrote before it.
    std::vector<std::string> sentFramesSoFar() {
        const Bytes bytes = form->ApdComPort1->Open() ? bytesUpToAMark() : pty.drainFarEnd(20ms);
        std::vector<std::string> frames;
        for (std::size_t i = 0; i + requestLength <= bytes.size(); i += requestLength)
            frames.push_back(toHex(Bytes(bytes.begin() + i, bytes.begin() + i + requestLength)));
        EXPECT_EQ(bytes.size() % requestLength, 0u);
        return frames;
    }
    Bytes bytesUpToAMark() {
        static constexpr std::uint8_t mark[] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8};
        form->ApdComPort1->PutBlock(mark, sizeof mark);
        Bytes bytes;
        const auto marked = [&] {
            return bytes.size() >= sizeof mark &&
                   std::equal(std::begin(mark), std::end(mark), bytes.end() - sizeof mark);
        };
        while (!marked()) {
            const Bytes next = pty.readFarEnd(1, 2000ms);
            if (next.empty())
                break;
            bytes.push_back(next.front());
        }
        EXPECT_TRUE(marked()) << "the mark never reached the far end";
        if (marked())
            bytes.resize(bytes.size() - sizeof mark);
        return bytes;
    }
    std::string sentRequest() {
        const Bytes bytes = pty.readFarEnd(requestLength, 1000ms);
        return toHex(bytes);
    }
    void answer(std::string_view hex) { pty.writeFarEnd(fromHex(hex)); }
    bool waitFor(const std::function<bool()>& condition, int ms = 2000) {
        return QTest::qWaitFor(condition, ms);
    }
    // The cable pulled: the far end closes and COM3 leads nowhere, so that a
    // pseudo-terminal number handed out again to another test is never opened.
    void unplug() {
        pty.closeFarEnd();
        const QString link = dir.filePath("ports/com3");
        QFile::remove(link);
        QFile::link(dir.filePath("gone"), link);
    }
    bool lampLit(int n) {
        return control<TShape>(qPrintable(QString("Shape%1").arg(n)))->brushColor() == TForm4::lime;
    }
};

// ---- the receiver on screen ----------------------------------------------------

TEST_F(Commands, WorkedResponseFillsTheWindow) {
    click("BitBtn8");
    ASSERT_EQ(sentRequest(), workedRequest);
    EXPECT_EQ(text("Edit5"), workedRequest);
    EXPECT_EQ(form->readAdr, 0x238D);
    EXPECT_EQ(form->readId, 1);
    const Bytes frame = fromHex(workedResponse);
    for (std::size_t at = 0; at < frame.size(); at += 5) { // arrives in pieces
        const std::size_t piece = std::min<std::size_t>(5, frame.size() - at);
        pty.writeFarEnd(std::span(frame).subspan(at, piece));
        // Each piece is taken before the next comes; the last one completes the frame.
        ASSERT_TRUE(waitFor([&] {
            return form->receiver.rxIndex == int(at + piece) || text("Edit6") == workedResponse;
        }));
    }
    ASSERT_TRUE(waitFor([&] { return text("Edit6") == workedResponse; }));
    EXPECT_EQ(text("Edit1"), "1");
    EXPECT_EQ(text("Edit2"), "03");
    EXPECT_EQ(text("Edit3"), "");
    const auto& dec = workedDecimals;
    const auto& hex = workedHexes;
    for (int row = 1; row <= 9; ++row) {
        EXPECT_EQ(grid()->Cells(2, row), dec[row - 1]);
        EXPECT_EQ(grid()->Cells(3, row), hex[row - 1]);
        const bool written = row >= 2 && row <= 4;
        EXPECT_EQ(grid()->Cells(4, row), written ? dec[row - 1] : "") << row;
    }
    const bool lit[] = {true, false, true, false, true, true, false, false};
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(lampLit(n), lit[n - 1]) << "Shape" << n;
        EXPECT_EQ(control<TShape>(qPrintable(QString("Shape%1").arg(n)))->brushColor(),
                  lit[n - 1] ? TForm4::lime : TForm4::gray);
    }
    auto* list = control<TCheckListBox>("CheckListBox1");
    EXPECT_TRUE(list->Checked(0));
    EXPECT_TRUE(list->Checked(1));
    EXPECT_FALSE(list->Checked(2));
    EXPECT_FALSE(list->Checked(3));
}

TEST_F(Commands, ExceptionResponseShowsItsMessageAndLeavesTheTable) {
    click("BitBtn8");
    sentRequest();
    answer(workedResponse);
    ASSERT_TRUE(waitFor([&] { return text("Edit6") == workedResponse; }));
    answer("018302C0F1");
    ASSERT_TRUE(waitFor([&] { return text("Edit6") == "018302C0F1"; }));
    EXPECT_EQ(text("Edit2"), "83");
    EXPECT_EQ(text("Edit3"), "指定されたデータアドレスは、スレーブには存在しない");
    EXPECT_EQ(grid()->Cells(2, 5), workedDecimals[4]);
}

TEST_F(Commands, ByteCountOf32FillsRowsBeyondTheVisibleOnes) {
    click("BitBtn8");
    sentRequest();
    std::string frame = "010320";
    for (int i = 1; i <= 16; ++i)
        frame += intToHex(static_cast<std::uint32_t>(i * 100), 4);
    frame += "ABCD";
    answer(frame);
    ASSERT_TRUE(waitFor([&] { return text("Edit6") == QString::fromStdString(frame); }));
    EXPECT_EQ(grid()->Cells(2, 9), "900");
    EXPECT_EQ(grid()->Cells(2, 16), "1600");
    EXPECT_EQ(grid()->Cells(3, 16), "0640");
    EXPECT_EQ(grid()->RowCount(), 10);
}

// Whether a field, as painted, shows its text from the first character.
void expectShownFromStart(QLineEdit* field, const QString& expected) {
    SCOPED_TRACE(field->objectName().toStdString());
    ASSERT_EQ(field->text(), expected);
    field->window()->grab(); // lays the text out as the screen would
    EXPECT_EQ(field->cursorPosition(), 0);
    const QRect cursor = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_LT(cursor.left(), field->fontMetrics().averageCharWidth());
}

TEST_F(Commands, LongTextsShowFromTheirFirstCharacter) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    std::string longFrame = "010320" + std::string(64, '7') + "ABCD"; // 37 bytes
    const struct {
        const char* field;
        std::string answer;
        QString shown;
    } cases[] = {
        {"Edit3", "018302C0F1", "指定されたデータアドレスは、スレーブには存在しない"},
        {"Edit3", "01830130F1", "スレーブは当該ファンクションをサポートしていない"},
        {"Edit6", longFrame, QString::fromStdString(longFrame)},
    };
    for (const auto& c : cases) {
        click("BitBtn8");
        sentRequest();
        answer(c.answer);
        ASSERT_TRUE(waitFor([&] { return text("Edit6") == QString::fromStdString(c.answer); }));
        QLineEdit* field = control(c.field);
        ASSERT_GT(field->fontMetrics().horizontalAdvance(c.shown), field->width())
            << "the text is wider than its field";
        expectShownFromStart(field, c.shown);
        expectShownFromStart(control("Edit5"), QString::fromStdString(readRequest(1, 0x238D)));
    }
}

// ---- the read command and the address field -------------------------------------

TEST_F(Commands, AddressFieldDecidesTheRequest) {
    struct Case {
        bool hex;
        const char* address;
        const char* unit;
        const char* expected; // request, or nullptr for an invalid address
    };
    const Case cases[] = {
        {true, "238D", "1", "0103238D00091E63"},
        {true, "ffff", "1", nullptr}, // filled below: FF FF
        {true, " 238D", "1", nullptr},
        {true, "238D ", "1", nullptr},
        {true, "", "1", nullptr},
        {true, "+10", "1", nullptr},
        {true, "0x10", "1", nullptr},
        {true, "80000000", "1", nullptr},
        {false, "238D", "1", nullptr},
        {false, "", "1", nullptr},
        {false, "-1", "1", nullptr},
        {false, "$10", "1", nullptr},
        {false, "0x10", "1", nullptr},
        {false, "9101", "", nullptr},
        {false, "70000", "300", nullptr},
    };
    std::vector<std::pair<const Case*, std::string>> expectations;
    for (const Case& c : cases) {
        std::string expected = c.expected ? c.expected : "";
        const std::string key = std::string(c.hex ? "H:" : "D:") + c.address;
        if (key == "H:ffff")
            expected = readRequest(1, 0xFFFF);
        else if (key == "D:$10" || key == "D:0x10")
            expected = readRequest(1, 16);
        else if (key == "D:9101")
            expected = readRequest(1, 9101); // empty unit ID sends unit 1
        else if (key == "D:70000")
            expected = readRequest(0x2C, 70000 % 65536);
        expectations.emplace_back(&c, expected);
    }
    for (const auto& [c, expected] : expectations) {
        setHex(c->hex);
        setText("Edit4", c->address);
        setText("Edit7", c->unit);
        grid()->setCells(2, 1, "kept");
        for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit5", "Edit6"})
            setText(name, "old");
        click("BitBtn8");
        const std::vector<std::string> frames = sentFrames();
        SCOPED_TRACE(std::string(c->hex ? "HEX " : "DEC ") + "\"" + c->address + "\"");
        for (const char* name : {"Edit1", "Edit2", "Edit6"})
            EXPECT_EQ(text(name), "") << name;
        if (expected.empty()) {
            EXPECT_TRUE(frames.empty());
            EXPECT_EQ(text("Edit3"), "アドレスが不正です．");
            EXPECT_EQ(text("Edit5"), "");
            EXPECT_EQ(grid()->Cells(2, 1), "kept");
        } else {
            EXPECT_EQ(frames, std::vector<std::string>{expected});
            EXPECT_EQ(text("Edit3"), "");
            EXPECT_EQ(text("Edit5").toStdString(), expected);
            EXPECT_EQ(grid()->Cells(2, 1), "");
        }
    }
}

TEST_F(Commands, HexSwitchConvertsTheAddressField) {
    struct Case {
        bool from; // check state before the click
        const char* text;
        const char* after;
        bool error;
    };
    const Case cases[] = {
        {true, "238D", "9101", false},
        {false, "9101", "238D", false},
        {false, "ffff", "ffff", true},
        {false, "$10", "0010", false},
        {false, "0x10", "0010", false},
        {false, "70000", "11170", false},
        {true, "11170", "70000", false},
        {true, "80000000", "80000000", true},
        {true, "", "", true},
        {false, "-5", "-5", true},
        {false, "0", "0000", false},
    };
    auto* box = control<QCheckBox>("CheckBox1");
    for (const Case& c : cases) {
        setHex(c.from);
        setText("Edit4", c.text);
        setText("Edit3", "");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        ASSERT_EQ(box->isChecked(), !c.from) << c.text;
        EXPECT_EQ(text("Edit4"), c.after) << c.text;
        EXPECT_EQ(text("Edit3"), c.error ? "アドレスが不正です．" : "") << c.text;
    }
}

TEST_F(Commands, EveryTriggerStartsARead) {
    const std::string request = readRequest(1, 0x238D);
    QSignalSpy enterReachedAddress(control("Edit4"), &QLineEdit::returnPressed);
    QTest::keyClick(control("Edit4"), Qt::Key_Return);
    EXPECT_EQ(sentFrames(), std::vector<std::string>{request}) << "Enter in the address field";
    EXPECT_EQ(enterReachedAddress.count(), 0) << "the Enter key is swallowed";

    QTest::keyClick(control("Edit7"), Qt::Key_Enter);
    EXPECT_EQ(sentFrames(), std::vector<std::string>{request}) << "Enter in the unit-ID field";

    auto* upDown = control<TUpDown>("UpDown1");
    const auto arrows = upDown->findChildren<QToolButton*>();
    ASSERT_EQ(arrows.size(), 2);
    QToolButton* down = arrows[0]->arrowType() == Qt::LeftArrow ? arrows[0] : arrows[1];
    QToolButton* up = down == arrows[0] ? arrows[1] : arrows[0];

    QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_TRUE(sentFrames().empty()) << "no step below 1";
    EXPECT_EQ(text("Edit7"), "1");

    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(text("Edit7"), "2");
    EXPECT_EQ(sentFrames(), std::vector<std::string>{readRequest(2, 0x238D)});

    QTest::keyClick(control("Edit7"), Qt::Key_Up);
    EXPECT_EQ(text("Edit7"), "3");
    EXPECT_EQ(sentFrames(), std::vector<std::string>{readRequest(3, 0x238D)});
    QTest::keyClick(control("Edit7"), Qt::Key_Down);
    EXPECT_EQ(text("Edit7"), "2");
    EXPECT_EQ(sentFrames(), std::vector<std::string>{readRequest(2, 0x238D)});

    setText("Edit7", "123");
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_TRUE(sentFrames().empty()) << "no step above 123";
    QTest::keyClick(control("Edit7"), Qt::Key_Up);
    EXPECT_TRUE(sentFrames().empty()) << "no step above 123 by key";
    EXPECT_EQ(text("Edit7"), "123");

    // the unit-ID field takes digits only when typed
    setText("Edit7", "");
    QTest::keyClicks(control("Edit7"), "4a-5");
    EXPECT_EQ(text("Edit7"), "45");
}

TEST_F(Commands, EnterOrSpaceOnAFocusedButtonClicksIt) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const std::string read = readRequest(1, 0x238D);
    const struct {
        const char* button;
        Qt::Key key;
        std::vector<std::string> frames;
    } cases[] = {
        {"BitBtn8", Qt::Key_Return, {read}},
        {"BitBtn8", Qt::Key_Enter, {read}},
        {"BitBtn8", Qt::Key_Space, {read}},
        {"BitBtn1", Qt::Key_Return, {writeRequest(1, 0x238D, 1, 6), read}},
        {"BitBtn2",
         Qt::Key_Enter,
         {writeRequest(1, 0x238D, 2, 70), writeRequest(1, 0x238D, 3, 80), read}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " key " + std::to_string(c.key));
        grid()->setCells(4, 2, "6"); // a read empties the WRITE column
        grid()->setCells(4, 3, "70");
        grid()->setCells(4, 4, "80");
        auto* button = control<QPushButton>(c.button);
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        QTest::keyClick(button, c.key);
        EXPECT_EQ(sentFrames(), c.frames);
    }

    ASSERT_TRUE(form->ApdComPort1->Open());
    control<QPushButton>("Button1")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control<QPushButton>("Button1"), Qt::Key_Return);
    EXPECT_FALSE(form->ApdComPort1->Open()) << "Close";
}

// ---- writes ----------------------------------------------------------------------

// A click on the check box of item i, or on its text.
void clickItem(TCheckListBox* list, int i, bool onBox) {
    const QRect rect = list->visualItemRect(list->item(i));
    const QPoint at = onBox ? QPoint(rect.left() + 7, rect.center().y())
                            : QPoint(rect.right() - 8, rect.center().y());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
}

TEST_F(Commands, CheckListWritesTheDoBitsAndRefreshes) {
    form->show();
    auto* list = control<TCheckListBox>("CheckListBox1");
    clickItem(list, 0, true);
    EXPECT_TRUE(list->Checked(0));
    EXPECT_EQ(sentFramesSoFar(), std::vector<std::string>{writeRequest(1, 0x238D, 1, 1)});
    EXPECT_EQ(grid()->Cells(4, 2), "1");
    clickItem(list, 2, true);
    EXPECT_EQ(grid()->Cells(4, 2), "5");
    // both writes within the interval: one refresh read after them
    const std::vector<std::string> frames = sentFrames();
    EXPECT_EQ(frames,
              (std::vector<std::string>{writeRequest(1, 0x238D, 1, 5), readRequest(1, 0x238D)}));
    EXPECT_FALSE(form->Timer1->isActive());

    clickItem(list, 1, false); // text: writes without toggling
    EXPECT_FALSE(list->Checked(1));
    EXPECT_EQ(sentFramesSoFar(), std::vector<std::string>{writeRequest(1, 0x238D, 1, 5)});
    sentFrames();

    list->setFocus();
    list->setCurrentRow(3);
    QTest::keyClick(list, Qt::Key_Space); // toggles, no write
    EXPECT_TRUE(list->Checked(3));
    EXPECT_TRUE(sentFrames().empty());

    QTest::keyClick(list, Qt::Key_Up); // a keyboard move writes
    EXPECT_EQ(sentFramesSoFar(), std::vector<std::string>{writeRequest(1, 0x238D, 1, 13)});
}

TEST_F(Commands, AClickOnAnItemsBoxSelectsThatItemForSpace) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto* list = control<TCheckListBox>("CheckListBox1");
    const auto checks = [&] {
        std::vector<bool> checked;
        for (int i = 0; i < 4; ++i)
            checked.push_back(list->Checked(i));
        return checked;
    };

    // Tabbed into an untouched list: no item is selected, so Space toggles none.
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(checks(), std::vector<bool>(4, false));
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_TRUE(sentFramesSoFar().empty());

    clickItem(list, 0, false); // the text of "DO (Pin 6 )"
    clickItem(list, 2, true);  // the box of "DO (Pin 8 )": toggles and selects it
    EXPECT_EQ(list->currentRow(), 2);
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().front(), list->item(2));
    EXPECT_EQ(checks(), (std::vector<bool>{false, false, true, false}));
    sentFrames();

    QTest::keyClick(list, Qt::Key_Space); // toggles the item clicked, back off
    EXPECT_EQ(checks(), std::vector<bool>(4, false));
}

TEST_F(Commands, AWriteWithinTheIntervalDoesNotPutTheRefreshOff) {
    grid()->setCells(4, 2, "1");
    QPushButton* doButton = control<QPushButton>("BitBtn1");
    form->BitBtn1Click(doButton);
    ASSERT_TRUE(form->Timer1->isActive());
    const int first = form->Timer1->remainingTime();
    form->BitBtn1Click(doButton); // 10 ms or more later, no event in between
    EXPECT_LE(form->Timer1->remainingTime(), first) << "the interval runs from the first write";
    EXPECT_EQ(sentFrames(),
              (std::vector<std::string>{writeRequest(1, 0x238D, 1, 1),
                                        writeRequest(1, 0x238D, 1, 1), readRequest(1, 0x238D)}));
}

TEST_F(Commands, PwmWritesFollowTheWriteCells) {
    struct Case {
        const char* pwm10;
        const char* pwm11;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"300", "", {writeRequest(1, 0x238D, 2, 255)}},
        {"-5", "40", {}},
        {"word", "40", {}},
        {"", "40", {}},
        {"$FF", "0xFF", {writeRequest(1, 0x238D, 2, 255), writeRequest(1, 0x238D, 3, 255)}},
        {" 12", "12 ", {writeRequest(1, 0x238D, 2, 12)}},
        {"10", "", {writeRequest(1, 0x238D, 2, 10)}},
        {"0", "7", {writeRequest(1, 0x238D, 2, 0), writeRequest(1, 0x238D, 3, 7)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pwm10) + " / " + c.pwm11);
        grid()->setCells(4, 3, c.pwm10);
        grid()->setCells(4, 4, c.pwm11);
        click("BitBtn2");
        std::vector<std::string> expected = c.writes;
        if (!expected.empty())
            expected.push_back(readRequest(1, 0x238D)); // the refresh
        EXPECT_EQ(sentFrames(), expected);
    }
}

TEST_F(Commands, DoButtonResendsTheDoWriteCell) {
    grid()->setCells(4, 2, "200");
    click("BitBtn1");
    EXPECT_EQ(sentFrames(),
              (std::vector<std::string>{writeRequest(1, 0x238D, 1, 200), readRequest(1, 0x238D)}));
    grid()->setCells(4, 2, "");
    click("BitBtn1");
    EXPECT_TRUE(sentFrames().empty());
}

TEST_F(Commands, EnterInAPwmCellWritesBothPwmValues) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    TStringGrid* table = grid();
    table->setFocus();
    table->setCurrentCell(4, 3);
    grid()->setCells(4, 4, "");
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_TRUE(sentFrames().empty()) << "empty cell: nothing";

    QTest::keyClick(table, '9'); // opens the editor with the typed text
    QTest::keyClick(QApplication::focusWidget(), '9');
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(table->editedCell(), QPoint(4, 3)) << "the Enter key is swallowed";
    EXPECT_EQ(sentFrames(),
              (std::vector<std::string>{writeRequest(1, 0x238D, 2, 99), readRequest(1, 0x238D)}));

    table->setCurrentCell(4, 2); // Enter elsewhere does nothing
    table->setCells(4, 2, "1");
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_TRUE(sentFrames().empty());
}

// After Tab keys or a move made by code with a cell editor open, typing
// reaches no cell the editing rule closes: the DO button sends the DO row's
// value, the PWM button the PWM values as typed where typing was allowed.
TEST_F(Commands, WritesAfterTabbingOutOfAnEditorSendOnlyWhatTheRulesAllow) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const struct {
        const char* name;
        QPoint cell; // the cell whose editor is open: a PWM cell chosen, or READ(DEC) at start
    } cells[] = {{"PWM (10)", {4, 3}}, {"PWM (11)", {4, 4}}, {"READ(DEC) at start", {2, 1}}};
    for (const auto& start : cells)
        for (const EditorMove& move : editorMoves()) {
            SCOPED_TRACE(std::string(start.name) + ", " + move.name);
            form = formIn(dir, workedWindowSettings);
            form->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
            TStringGrid* table = grid();
            table->setFocus();
            table->setCells(4, 2, "3");
            table->setCells(4, 3, "128");
            table->setCells(4, 4, "64");
            table->setCells(start.cell.x(), start.cell.y(), "");
            if (start.cell != QPoint(2, 1)) {
                const QRect rect =
                    table->visualRect(table->model()->index(start.cell.y(), start.cell.x()));
                QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
            }
            QTest::keyClick(table, '7');
            ASSERT_EQ(table->editedCell(), start.cell);
            move.apply(*table);
            QTest::keyClicks(QApplication::focusWidget(), "5");

            // Reaching the address field, the typing replaces its text.
            const bool toAddress = move.focused && std::string(move.focused) == "Edit4";
            const int address = toAddress ? 0x5 : 0x238D;
            EXPECT_EQ(text("Edit4"), toAddress ? "5" : "238D");

            // Both presses within the refresh interval: one refresh after them.
            click("BitBtn1");
            click("BitBtn2");
            const int typed = move.focused ? 7 : 75; // an editor left open takes the typing
            const int pwm10 = start.cell == QPoint(4, 3) ? typed : 128;
            const int pwm11 = start.cell == QPoint(4, 4) ? typed : 64;
            EXPECT_EQ(sentFrames(), (std::vector<std::string>{writeRequest(1, address, 1, 3),
                                                              writeRequest(1, address, 2, pwm10),
                                                              writeRequest(1, address, 3, pwm11),
                                                              readRequest(1, address)}));
            form.reset(); // closes COM3 before the next window opens it
        }
}

// Enter acts where it types character 13: plain, with Shift, on the keypad.
// Ctrl+Enter types a line feed and Alt+Enter no character, so neither acts.
TEST_F(Commands, EnterActsOnlyWhereItTypesCarriageReturn) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool acts;
    } keys[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier, true},
        {"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier, false},
        {"Ctrl+keypad Enter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false},
        {"Alt+Enter", Qt::Key_Return, Qt::AltModifier, false},
        {"Ctrl+Shift+Enter", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, false},
    };
    const std::string read = readRequest(1, 0x238D);
    TStringGrid* table = grid();
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        // the ID and address fields read
        for (const char* field : {"Edit7", "Edit4"}) {
            SCOPED_TRACE(field);
            control(field)->setFocus();
            QTest::keyClick(control(field), k.key, k.modifiers);
            EXPECT_EQ(sentFrames(),
                      k.acts ? std::vector<std::string>{read} : std::vector<std::string>{});
        }
        // a PWM cell writes both PWM values
        table->setFocus();
        const QRect pwm10 = table->visualRect(table->model()->index(3, 4));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, pwm10.center());
        table->setCells(4, 3, "20");
        table->setCells(4, 4, "30");
        QTest::keyClick(table, k.key, k.modifiers);
        EXPECT_EQ(sentFrames(),
                  k.acts ? (std::vector<std::string>{writeRequest(1, 0x238D, 2, 20),
                                                     writeRequest(1, 0x238D, 3, 30), read})
                         : std::vector<std::string>{});
    }
}

TEST_F(Commands, InvalidAddressDuringWrites) {
    setText("Edit4", "zz");
    auto* list = control<TCheckListBox>("CheckListBox1");
    form->show();
    clickItem(list, 0, true);
    EXPECT_EQ(text("Edit3"), "アドレスが不正です．");
    EXPECT_FALSE(form->Timer1->isActive()) << "no refresh from the check list";
    EXPECT_EQ(form->cmdMode, 0);

    grid()->setCells(4, 3, "10");
    click("BitBtn2");
    EXPECT_TRUE(form->Timer1->isActive()) << "a button still schedules the refresh";
    EXPECT_EQ(form->cmdMode, 101);
    setText("Edit3", "");
    ASSERT_TRUE(waitFor([&] { return !form->Timer1->isActive(); }, 1000));
    EXPECT_EQ(text("Edit3"), "アドレスが不正です．") << "the refresh read shows the same error";
    EXPECT_TRUE(sentFramesSoFar().empty());
}

TEST_F(Commands, FailedTransmissionSchedulesNoRefreshFromTheCheckList) {
    unplug(); // the device is gone: opening fails
    form->show();
    clickItem(control<TCheckListBox>("CheckListBox1"), 0, true);
    EXPECT_EQ(text("Edit5"), "");
    EXPECT_EQ(text("Edit3"), "");
    EXPECT_FALSE(form->Timer1->isActive());

    // A button that found a value schedules the refresh even so.
    grid()->setCells(4, 3, "10");
    click("BitBtn2");
    EXPECT_EQ(form->cmdMode, 101);
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(waitFor([&] { return !form->Timer1->isActive(); }, 1000));
    EXPECT_EQ(text("Edit5"), "");
}

TEST_F(Commands, RequestBuiltIsTheOneSentWhenAHandlerRunsDuringThePortDialog) {
    combo("ComboBox1")->setCurrentIndex(-1); // no port chosen yet: the opening asks
    form->ApdComPort1->selectPort = [this] {
        form->BitBtn8Click(); // a refresh tick while the dialog shows
        return 3;
    };
    form->show();
    clickItem(control<TCheckListBox>("CheckListBox1"), 0, true);
    EXPECT_EQ(text("Edit5").toStdString(), writeRequest(1, 0x238D, 1, 1));
    EXPECT_EQ(sentFrames(),
              (std::vector<std::string>{writeRequest(1, 0x238D, 1, 1), readRequest(1, 0x238D)}));
}

// COM3 as before, and COM4 that another program takes after start.
class PortInUse : public Commands {
protected:
    PtyPair second;
    void SetUp() override {
        second.linkAs(dir.filePath("ports").toStdString(), 4);
        Commands::SetUp();
    }
};

TEST_F(PortInUse, SwitchingToAPortInUseShowsTheErrorOnceAndSendsNothing) {
    // The other program holds COM4 by Qt's lock file, or by its flock.
    const std::function<std::shared_ptr<void>()> holders[] = {
        [&]() -> std::shared_ptr<void> {
            auto qtPort =
                std::make_shared<QSerialPort>(QString::fromStdString(second.devicePath()));
            return qtPort->open(QIODevice::ReadWrite) ? qtPort : nullptr;
        },
        [&]() -> std::shared_ptr<void> {
            return std::make_shared<FlockHolder>(second.devicePath());
        },
    };
    for (const auto& hold : holders) {
        combo("ComboBox1")->setCurrentText("COM3");
        click("BitBtn8");
        ASSERT_EQ(sentRequest(), workedRequest);
        const std::shared_ptr<void> otherProgram = hold();
        ASSERT_TRUE(otherProgram);
        combo("ComboBox1")->setCurrentText("COM4");
        ErrorBoxWatcher watcher;
        click("BitBtn8");
        EXPECT_EQ(watcher.count, 1);
        EXPECT_EQ(watcher.lastText, "ie_Open - device already open.");
        EXPECT_EQ(text("Edit5"), "");
        EXPECT_FALSE(form->ApdComPort1->Open());
        EXPECT_TRUE(sentFrames().empty());
        EXPECT_TRUE(second.drainFarEnd(20ms).empty());
    }
}

// A port another program holds by its flock, as many Linux serial tools do,
// root included: left out of the list, never opened, and held by the window
// in turn while it has the port open.
TEST_F(Commands, APortHeldByFlockIsNeitherListedNorOpened) {
    const QByteArray settings = workedWindowSettings;
    {
        FlockHolder otherProgram(pty.devicePath());
        click("BitBtn8"); // COM3 was listed and selected before the holder came
        EXPECT_FALSE(form->ApdComPort1->Open());
        EXPECT_EQ(text("Edit5"), "");
        EXPECT_TRUE(pty.drainFarEnd(50ms).empty());

        form.reset();
        form = formIn(dir, settings);
        EXPECT_EQ(combo("ComboBox1")->findText("COM3"), -1) << "a restart leaves it out";
        EXPECT_EQ(combo("ComboBox1")->currentIndex(), -1);
        form.reset(); // saves no port; the next start is told COM3 again
    }
    form = formIn(dir, settings);
    ASSERT_EQ(combo("ComboBox1")->currentText(), "COM3") << "listed again once the holder ended";
    click("BitBtn8");
    EXPECT_EQ(sentRequest(), workedRequest);
    EXPECT_FALSE(FlockHolder::canLock(pty.devicePath())) << "the window holds it while open";
    click("Button1");
    EXPECT_TRUE(FlockHolder::canLock(pty.devicePath()));
}

// ---- against a libmodbus slave -----------------------------------------------------

class CommandsOnASlave : public Commands {
protected:
    std::unique_ptr<LibmodbusSlave> slave;
    void SetUp() override {
        Commands::SetUp();
        slave = std::make_unique<LibmodbusSlave>(pty.farEnd(), workedUnit, workedAddress,
                                                 workedRegisters);
    }
    void TearDown() override { slave->stop(); }
    bool waitForRead() {
        return waitFor(
            [&] { return text("Edit6").size() == readAnswerHexDigits && text("Edit2") == "03"; });
    }
};

TEST_F(CommandsOnASlave, ReadShowsTheSlavesRegisters) {
    click("BitBtn8");
    EXPECT_EQ(text("Edit5"), workedRequest);
    ASSERT_TRUE(waitForRead());
    EXPECT_EQ(text("Edit1"), "1");
    EXPECT_EQ(grid()->Cells(2, 5), workedDecimals[4]);
    EXPECT_EQ(grid()->Cells(3, 6), workedHexes[5]);
    EXPECT_EQ(grid()->Cells(4, 3), workedDecimals[2]);
    EXPECT_TRUE(lampLit(1));
    EXPECT_TRUE(lampLit(3));
    EXPECT_FALSE(lampLit(4));
    EXPECT_TRUE(control<TCheckListBox>("CheckListBox1")->Checked(1));
}

TEST_F(CommandsOnASlave, WritesReachTheSlaveAndTheRefreshShowsThem) {
    form->show();
    auto* list = control<TCheckListBox>("CheckListBox1");
    clickItem(list, 0, true);
    clickItem(list, 2, true);
    EXPECT_EQ(grid()->Cells(4, 2), "5");
    ASSERT_TRUE(waitFor([&] { return grid()->Cells(2, 2) == "5"; }));
    EXPECT_EQ(slave->holdingRegister(1), 5);
    EXPECT_TRUE(lampLit(5));
    EXPECT_FALSE(lampLit(6));
    EXPECT_TRUE(lampLit(7));

    grid()->setCells(4, 3, "300");
    grid()->setCells(4, 4, "40");
    click("BitBtn2");
    ASSERT_TRUE(
        waitFor([&] { return grid()->Cells(2, 3) == "255" && grid()->Cells(2, 4) == "40"; }));
    EXPECT_EQ(slave->holdingRegister(2), 255);
    EXPECT_EQ(slave->holdingRegister(3), 40);
    EXPECT_EQ(grid()->Cells(4, 3), "255") << "the refresh copies the values to the WRITE column";
}

TEST_F(CommandsOnASlave, BothAnswersOfATwoWritePressAreTaken) {
    grid()->setCells(4, 3, "1");
    grid()->setCells(4, 4, "2");
    QTimer::singleShot(0, [&] { form->Timer1->stop(); }); // look at the two echoes alone
    click("BitBtn2");
    ASSERT_TRUE(waitFor(
        [&] { return text("Edit6") == QString::fromStdString(writeRequest(1, 0x238D, 3, 2)); }));
    EXPECT_EQ(form->receiver.rxIndex, 0);
    EXPECT_EQ(slave->requestsAnswered(), 2);
}

} // namespace

// ---- faults on the line ---------------------------------------------------------

namespace {

class LineFaults : public Commands {
protected:
    // A fresh device under the same port number, as when a board is plugged in again.
    std::unique_ptr<PtyPair> replugged;
    void replug() {
        replugged = std::make_unique<PtyPair>();
        replugged->linkAs(dir.filePath("ports").toStdString(), 3);
    }
    // True once the receiver holds count bytes of a frame not yet complete.
    bool takesBytes(int count) {
        return waitFor([&] { return form->receiver.rxIndex == count; });
    }
    void expectReadWorksOn(PtyPair& line) {
        click("BitBtn8");
        ASSERT_EQ(toHex(line.readFarEnd(requestLength, 1000ms)), workedRequest);
        line.writeFarEnd(fromHex(workedResponse));
        ASSERT_TRUE(waitFor([&] { return text("Edit6") == workedResponse; }));
        EXPECT_EQ(grid()->Cells(2, 5), workedDecimals[4]);
        EXPECT_EQ(text("Edit3"), "");
    }
};

TEST_F(LineFaults, SlaveGoneMidFrameIsReportedOnceAndTheNextReadWorks) {
    click("BitBtn8");
    sentRequest();
    answer(std::string(workedResponse).substr(0, 20)); // ten bytes, then the cable is pulled
    ASSERT_TRUE(takesBytes(10));
    EXPECT_EQ(text("Edit2"), "03");
    EXPECT_EQ(text("Edit6"), "") << "a frame cut short is never shown as complete";
    unplug();
    ASSERT_TRUE(waitFor([&] { return !lostDeviceBoxes().empty(); }));
    EXPECT_FALSE(form->ApdComPort1->Open());
    EXPECT_EQ(closeLostDeviceBoxes(), 1);

    click("BitBtn8"); // the device is still gone: silently nothing
    EXPECT_EQ(text("Edit5"), "");
    replug();
    expectReadWorksOn(*replugged);
    EXPECT_EQ(closeLostDeviceBoxes(), 0) << "reported once";
}

// Requests that go unanswered hold nothing up: each READ sends again, and
// the answer to the last one is shown whole.
TEST_F(LineFaults, SlaveThatNeverAnswersLeavesTheWindowUsable) {
    for (int i = 0; i < 3; ++i) {
        click("BitBtn8");
        EXPECT_EQ(sentRequest(), workedRequest);
    }
    expectReadWorksOn(pty);
}

// Frames are cut only by their function code and byte count: garbage ahead
// of an answer shifts every frame after it, until the next request starts
// the receiver anew.
TEST_F(LineFaults, GarbageBeforeAFrameIsOvercomeByTheNextRequest) {
    click("BitBtn8");
    sentRequest();
    answer(std::string("FFFF00") + workedResponse);
    // FF FF 00 reads as an exception answer of five bytes, and so on, five
    // bytes at a time, the unknown function code keeping that length.
    ASSERT_TRUE(waitFor([&] { return text("Edit6") == "001100000C"; }))
        << text("Edit6").toStdString();
    EXPECT_TRUE(takesBytes(1)) << "the answer's last byte begins a frame";
    expectReadWorksOn(pty);
}

TEST_F(LineFaults, FrameCutShortThenANewRequest) {
    click("BitBtn8");
    sentRequest();
    answer(std::string(workedResponse).substr(0, 30));
    ASSERT_TRUE(takesBytes(15));
    EXPECT_EQ(text("Edit6"), "") << "a frame cut short is never shown as complete";
    expectReadWorksOn(pty);
}

TEST_F(LineFaults, PortRemovedWhileOpen) {
    expectReadWorksOn(pty);
    unplug();
    QFile::remove(dir.filePath("ports/com3"));
    ASSERT_TRUE(waitFor([&] { return !lostDeviceBoxes().empty(); }));
    EXPECT_FALSE(form->ApdComPort1->Open());
    EXPECT_EQ(closeLostDeviceBoxes(), 1);
    click("BitBtn8");
    EXPECT_EQ(text("Edit5"), "") << "no device behind COM3 now";
    replug();
    expectReadWorksOn(*replugged);
    EXPECT_EQ(closeLostDeviceBoxes(), 0) << "reported once";
}

TEST_F(LineFaults, CloseButtonThenTheNextRequestOpensAgain) {
    expectReadWorksOn(pty);
    click("Button1");
    EXPECT_FALSE(form->ApdComPort1->Open());
    expectReadWorksOn(pty);
}

} // namespace
