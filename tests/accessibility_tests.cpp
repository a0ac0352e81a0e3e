// What the window tells assistive technology, read in process through
// QAccessible, and the window worked by keyboard alone: offscreen, against a
// libmodbus slave on a pseudo-terminal.

#include "serial/TApdComPort.h"
#include "tests/fixtures/Frames.h"
#include "tests/fixtures/WindowControl.h"
#include "tests/fixtures/WindowOnSlave.h"
#include "tests/fixtures/WorkedRead.h"
#include "text/TextConvert.h"
#include "ui/TCheckListBox.h"
#include "ui/TUpDown.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using AccessibilityTest = WindowOnSlaveTest;

// Grabs the window after the worked READ, saves it as a screenshot, then samples the centre pixel
// of each lamp. The expected pattern follows the read's bits: DI 5 is 0101, which lights lamps 1
// and 3, and DO 3 is 011, which lights lamps 5 and 6.
TEST_F(AccessibilityTest, LampsDrawTheirColoursAfterARead) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->BitBtn8Click();
    ASSERT_TRUE(readShown());
    const QImage shot = form->grab().toImage();
    QDir().mkpath(SCREENSHOT_DIR);
    EXPECT_TRUE(shot.save(QString(SCREENSHOT_DIR) + "/window-read.png"));
    const bool lit[] = {true, false, true, false, true, true, false, false};
    for (int n = 1; n <= 8; ++n) {
        // The lamp's geometry is in logical pixels, but the grabbed image holds device pixels.
        // Scaling by the image's ratio keeps the sample on the lamp when that ratio is not 1.
        const QPoint centre = lamp(n)->geometry().center() * shot.devicePixelRatio();
        EXPECT_EQ(shot.pixelColor(centre), lit[n - 1] ? TForm4::lime : TForm4::gray)
            << "Shape" << n;
    }
}

QString nameOf(QAccessibleInterface* iface) {
    return iface->text(QAccessible::Name);
}

// Every interface below iface, except the cells and items of tables, lists
// and drop-downs (named by their text; an empty cell has none).
void collectInterfaces(QAccessibleInterface* iface, std::vector<QAccessibleInterface*>& found) {
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        // A child slot that yields no interface is skipped and is not counted among the interfaces
        // checked.
        if (!child)
            continue;
        // A table, list or drop-down is pushed before its role is tested. The container itself
        // must still carry a name; only its cells and items go unchecked.
        found.push_back(child);
        const QAccessible::Role role = child->role();
        if (role != QAccessible::Table && role != QAccessible::List &&
            role != QAccessible::ComboBox)
            collectInterfaces(child, found);
    }
}

QAccessibleInterface* interfaceOf(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

TEST_F(AccessibilityTest, EveryControlHasANameInTheWindowsLanguage) {
    std::vector<QAccessibleInterface*> all;
    collectInterfaces(interfaceOf(form.get()), all);
    // This is a lower bound, so more controls can be added without breaking the test; fewer would
    // mean part of the tree went unvisited.
    EXPECT_GE(all.size(), 39u);
    // The class and object name go with each failure, so the unnamed widget can be found.
    for (QAccessibleInterface* iface : all)
        EXPECT_FALSE(nameOf(iface).isEmpty()) << iface->object()->metaObject()->className() << " "
                                              << iface->object()->objectName().toStdString();

    const std::map<std::string, const char*> names = {
        {"Edit7", "機器 ID"},
        {"Edit4", "アドレス"},
        {"Edit1", "ID"},
        {"Edit2", "CODE"},
        {"Edit3", "ERROR"},
        {"Edit5", "送信"},
        {"Edit6", "受信"},
        {"Shape1", "DI 2"},
        {"Shape2", "DI 3"},
        {"Shape3", "DI 4"},
        {"Shape4", "DI 5"},
        {"Shape5", "DO 6"},
        {"Shape6", "DO 7"},
        {"Shape7", "DO 8"},
        {"Shape8", "DO 9"},
        {"BitBtn8", "READ"},
        {"CheckBox1", "HEX"},
        {"CheckListBox1", "DO 書き込み"},
        {"StringGrid1", "レジスタ表"},
        {"UpDown1", "機器 ID の増減"},
    };
    // Each control is looked up by its object name, and the accessible name must match the
    // Japanese text exactly.
    for (const auto& [object, name] : names)
        EXPECT_EQ(nameOf(interfaceOf(control<QWidget>(*form, object.c_str()))),
                  QString::fromUtf8(name))
            << object;
    // The spin control's arrows are its two QToolButton children. The test takes the first as the
    // decrease arrow and the second as the increase arrow.
    const auto arrows = control<TUpDown>(*form, "UpDown1")->findChildren<QToolButton*>();
    ASSERT_EQ(arrows.size(), 2);
    EXPECT_EQ(nameOf(interfaceOf(arrows[0])), "機器 ID を 1 減らす");
    EXPECT_EQ(nameOf(interfaceOf(arrows[1])), "機器 ID を 1 増やす");

    // The lists keep their value as their name and say what they are.
    const char* lists[][2] = {{"ComboBox1", "シリアルポート"},
                              {"ComboBox2", "ボーレート"},
                              {"ComboBox3", "データビット"},
                              {"ComboBox4", "パリティ"},
                              {"ComboBox5", "ストップビット"}};
    // Every drop-down must say what it is through its description. The check that its name is its
    // current value runs only on Unix builds.
    for (const auto& [object, description] : lists) {
        auto* list = control<QComboBox>(*form, object);
        QAccessibleInterface* iface = interfaceOf(list);
        EXPECT_EQ(iface->text(QAccessible::Description), QString::fromUtf8(description));
#ifdef Q_OS_UNIX
        EXPECT_EQ(nameOf(iface), list->currentText()) << object;
#endif
    }

    // A label that names a field is its buddy: assistive technology finds
    // the label for the field.
    const char* buddies[][2] = {{"Label3", "Edit7"},      {"Label1", "Edit4"}, {"Label2", "Edit5"},
                                {"Label4", "Edit1"},      {"Label5", "Edit2"}, {"Label6", "Edit3"},
                                {"Label9", "StringGrid1"}};
    // A label passes only when both hold: its buddy is the field, and the field is among the
    // label's accessible Labelled relations. Any one matching relation satisfies the second check.
    for (const auto& [label, field] : buddies) {
        QWidget* named = control<QWidget>(*form, field);
        EXPECT_EQ(control<QLabel>(*form, label)->buddy(), named) << label;
        bool labels = false;
        for (const auto& [other, relation] :
             interfaceOf(control<QLabel>(*form, label))->relations(QAccessible::Labelled))
            labels |= other->object() == named;
        EXPECT_TRUE(labels) << label << " labels " << field;
    }
}

// The grid must expose Qt's table interface with exactly five columns. Each column is named by its
// header text both as a column description and as the single header cell of a row-1 cell.
TEST_F(AccessibilityTest, TableColumnsAreNamedByTheHeaderRow) {
    QAccessibleTableInterface* table = interfaceOf(grid())->tableInterface();
    ASSERT_NE(table, nullptr);
    const char* headers[] = {"ADR(DEC)", "Name(PIN)", "READ(DEC)", "READ(HEX)", "WRITE(DEC)"};
    ASSERT_EQ(table->columnCount(), 5);
    for (int col = 0; col < 5; ++col) {
        EXPECT_EQ(table->columnDescription(col), headers[col]);
        const auto headerCells = table->cellAt(1, col)->tableCellInterface()->columnHeaderCells();
        // Qt 6.4 makes new header cells at every call and keeps none of them
        // (the sanitizer build's leak check sees them): its cache takes them
        // here, as it keeps the interfaces it hands out itself.
        for (QAccessibleInterface* cell : headerCells)
            QAccessible::uniqueId(cell);
        ASSERT_EQ(headerCells.size(), 1);
        EXPECT_EQ(nameOf(headerCells.front()), headers[col]);
    }
}

// Lamps present as checkable status items. Their checked state carries the bit, and it is false
// until a read arrives.
TEST_F(AccessibilityTest, LampsReadOnOrOffByTheBitsOfARead) {
    std::vector<QAccessibleInterface*> lamps;
    for (int n = 1; n <= 8; ++n) {
        lamps.push_back(interfaceOf(lamp(n)));
        EXPECT_EQ(lamps.back()->role(), QAccessible::StatusBar);
        EXPECT_TRUE(lamps.back()->state().checkable);
        EXPECT_FALSE(lamps.back()->state().checked) << "before a read";
    }
    // The states are re-read on each call, so the vector shows the lamps as they stand after the
    // latest step.
    const auto checked = [&] {
        std::vector<bool> on;
        for (QAccessibleInterface* iface : lamps)
            on.push_back(iface->state().checked);
        return on;
    };
    form->BitBtn8Click(); // DI 5, DO 3
    ASSERT_TRUE(readShown());
    EXPECT_EQ(checked(), (std::vector<bool>{true, false, true, false, true, true, false, false}));

    auto* list = control<TCheckListBox>(*form, "CheckListBox1");
    // Only item 2 is left checked, so the DO value becomes 4 (binary 100).
    for (int i = 0; i < 4; ++i)
        list->setChecked(i, i == 2);
    form->CheckListBox1Click(); // DO 4 and its refresh
    // The wait is for the refresh read to show DO 4. After it, the DI lamps are unchanged and, of
    // the DO lamps, only lamp 7 (bit 2) is on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid()->Cells(2, 2) == "4"; }, 5000));
    EXPECT_EQ(checked(), (std::vector<bool>{true, false, true, false, false, false, true, false}));
}

// Counts mouse events anywhere in the program.
class MouseWatch : public QObject {
public:
    int seen = 0;
    // Press, release, double-click, move and wheel events are counted.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            ++seen;
            break;
        default:
            break;
        }
        // Returning false lets every event go on to its target, so watching never changes the
        // window's behaviour.
        return false;
    }
};

class KeyboardSessionTest : public AccessibilityTest {
protected:
    MouseWatch mice;

    // The filter goes in before the window is shown, so any mouse event while showing is counted.
    // Waiting for the window to be active puts keyboard focus inside it before any key is pressed.
    void SetUp() override {
        AccessibilityTest::SetUp();
        qApp->installEventFilter(&mice);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    void TearDown() override {
        // The filter is removed before the fixture ends, so the application keeps no pointer to
        // the member once it is destroyed.
        qApp->removeEventFilter(&mice);
        AccessibilityTest::TearDown();
    }

    QString focused() {
        QWidget* widget = QApplication::focusWidget();
        // With no widget focused, the result is an empty name, which matches no control.
        return widget ? widget->objectName() : QString();
    }
    // Keys go to whichever widget has focus at that moment, as a keyboard user's keys would.
    void press(int key) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(key)); }
    void type(const char* text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    // Tab until name has the focus; false when it never comes round.
    bool tabTo(const char* name) {
        // Twenty presses are more than one full round of the sixteen focusable controls. A name
        // that is never reached therefore returns false instead of looping forever.
        for (int i = 0; i < 20 && focused() != name; ++i)
            press(Qt::Key_Tab);
        return focused() == name;
    }
    bool waitFor(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, 5000);
    }
};

TEST_F(KeyboardSessionTest, FocusGoesRoundTheControlsInTheWindowsOrder) {
    const QStringList order = {"StringGrid1",   "Edit4",     "Edit5",     "Edit6",
                               "CheckBox1",     "Edit7",     "ComboBox1", "ComboBox2",
                               "ComboBox3",     "ComboBox4", "ComboBox5", "BitBtn8",
                               "CheckListBox1", "BitBtn1",   "BitBtn2",   "Button1"};
    QStringList visited;
    // This makes order.size() + 1 = 17 presses. Focus must start on StringGrid1, and the 17th
    // entry must be StringGrid1 again, so the ring closes. The final Tab leaves focus on Edit4.
    for (int i = 0; i <= order.size(); ++i) {
        visited << focused();
        press(Qt::Key_Tab);
    }
    EXPECT_EQ(visited, order + QStringList{"StringGrid1"});
    // From Edit4, three Backtabs go to StringGrid1, then Button1, then BitBtn2.
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Backtab);
    EXPECT_EQ(focused(), "BitBtn2") << "back from Edit4";
    EXPECT_EQ(mice.seen, 0);
}

TEST_F(KeyboardSessionTest, ReadAndEveryWriteByKeyboardAlone) {
    // The worked READ.
    ASSERT_TRUE(tabTo("BitBtn8"));
    // Space activates the focused READ button.
    press(Qt::Key_Space);
    ASSERT_TRUE(
        waitFor([&] { return control<QLineEdit>(*form, "Edit6")->text() == workedResponse; }));
    EXPECT_EQ(control<QLineEdit>(*form, "Edit5")->text(), workedRequest);
    EXPECT_EQ(grid()->Cells(2, 1), workedDecimals[0]);
    EXPECT_EQ(grid()->Cells(2, 2), workedDecimals[1]);

    // A DO write through the check list: a keyboard move writes the checks as
    // they are, Space toggles without a write, and the next move writes that.
    ASSERT_TRUE(tabTo("CheckListBox1"));
    press(Qt::Key_Down);
    // Take the worked read, with items 0 and 1 on. The Down move writes 3 unchanged, and Space
    // turns item 1 off. The Up move then writes the remaining checks, which make 1.
    press(Qt::Key_Space); // DO (Pin 7 ) off
    press(Qt::Key_Up);
    ASSERT_TRUE(waitFor([&] {
        return slave->holdingRegister(1) == 1 && grid()->Cells(2, 2) == "1";
    })) << "written and read back";
    EXPECT_EQ(lamp(5)->brushColor(), TForm4::lime);
    EXPECT_EQ(lamp(6)->brushColor(), TForm4::gray);

    // A PWM write: arrows to PWM (10)'s WRITE cell, a value and Enter.
    ASSERT_TRUE(tabTo("StringGrid1"));
    // From the grid's starting cell, two Rights and two Downs must land on column 4, row 3.
    for (int key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down})
        press(key);
    ASSERT_EQ(QPoint(grid()->Col(), grid()->Row()), QPoint(4, 3));
    ASSERT_EQ(grid()->Cells(4, 3), workedDecimals[2]) << "as the read left it";
    // F2 opens the cell's editor. End followed by three Backspaces erases the last three
    // characters of the old value before 200 is typed.
    press(Qt::Key_F2);
    for (int key : {Qt::Key_End, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace})
        press(key);
    type("200");
    ASSERT_EQ(grid()->Cells(4, 3), "200");
    // Return commits the edit. The wait needs both the slave's register 2 at 200 and the refresh
    // read showing it in the READ column.
    press(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] {
        return slave->holdingRegister(2) == 200 && grid()->Cells(2, 3) == "200";
    })) << "written and read back";
    press(Qt::Key_Escape); // leaves the cell's editor

    // The DO and PWM buttons send the WRITE cells as the last read left them.
    ASSERT_TRUE(tabTo("BitBtn1"));
    // Requests answered are counted from here, so the waits below hold whatever came before.
    const int answered = slave->requestsAnswered();
    press(Qt::Key_Space);
    // The frame is shown as soon as Space is pressed. It writes 1 to offset 1, which is the DO
    // value the check-list step left.
    EXPECT_EQ(control<QLineEdit>(*form, "Edit5")->text().toStdString(),
              bytesToHex(writeRequestFrame(workedUnit, workedAddress, 1, 1)));
    ASSERT_TRUE(waitFor([&] { return slave->requestsAnswered() == answered + 2; }))
        << "the write and its refresh read";
    // The next button is pressed only after the refresh timer has stopped and the read is shown,
    // so requests from the two buttons never overlap.
    ASSERT_TRUE(waitFor([&] { return !form->Timer1->isActive() && readShown(); }));
    ASSERT_TRUE(tabTo("BitBtn2"));
    press(Qt::Key_Return);
    // The field shows the second of the two PWM writes: 64 to offset 3.
    EXPECT_EQ(control<QLineEdit>(*form, "Edit5")->text().toStdString(),
              bytesToHex(writeRequestFrame(workedUnit, workedAddress, 3, 64)))
        << "PWM (10), then PWM (11)";
    // This is 5 = the 2 from the DO button, plus two PWM writes, plus one refresh read.
    ASSERT_TRUE(waitFor([&] { return slave->requestsAnswered() == answered + 5; }))
        << "two writes and their refresh read";
    ASSERT_TRUE(waitFor([&] { return !form->Timer1->isActive() && readShown(); }));
    ASSERT_TRUE(tabTo("Button1"));
    press(Qt::Key_Space);
    // Button1 closes the port.
    EXPECT_FALSE(form->ApdComPort1->Open());

    EXPECT_EQ(mice.seen, 0) << "no mouse event in the whole session";
}

} // namespace
