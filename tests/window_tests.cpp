// The window offscreen: its layout, start-up defaults, the settings file, the
// register table's editing rule and the error box.

#include "serial/TApdComPort.h"
#include "tests/fixtures/CaseName.h"
#include "tests/fixtures/EditorMoves.h"
#include "tests/fixtures/ErrorBoxWatcher.h"
#include "tests/fixtures/WindowControl.h"
#include "ui/ErrorBox.h"
#include "ui/TCheckListBox.h"
#include "ui/TShape.h"
#include "ui/TStringGrid.h"
#include "ui/TUpDown.h"
#include "ui/Unit4.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

// What Qt's model tester finds wrong while a test runs. It only warns by
// default; the window tests fail on any such warning.
QStringList modelFaults;
QtMessageHandler otherMessages = nullptr;

// Routes by logging category: warnings the model tester emits under qt.modeltest are stored for
// TearDown to fail on, and any other message goes to the previous handler when there was one.
void collectModelFaults(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category && QByteArray(context.category) == "qt.modeltest")
        modelFaults << text;
    else if (otherMessages)
        otherMessages(type, context, text);
}

// Each test gets its own temporary directory for the settings file and port folder, so no test
// sees another's settings, and runs with the message handler swapped in so model tester warnings
// become a failure in TearDown.
class WindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    void SetUp() override {
        // Cleared first so faults collected in an earlier test cannot fail this one.
        modelFaults.clear();
        otherMessages = qInstallMessageHandler(collectModelFaults);
    }
    void TearDown() override {
        qInstallMessageHandler(otherMessages);
        EXPECT_TRUE(modelFaults.isEmpty()) << modelFaults.join('\n').toStdString();
    }

    QString iniPath() const { return dir.filePath("modbus-master.ini"); }
    // The window is told where its settings file and port folder are; nothing in this fixture
    // creates the ports folder, so it holds no port files.
    TForm4::Environment environment() const { return {iniPath(), dir.filePath("ports")}; }

    // The QFile closes when it leaves scope, so a form made afterwards reads the complete text; a
    // failed open stops the test through ASSERT_TRUE.
    void writeIni(const QByteArray& text) {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // An absent file reads as empty, so a missing save shows up as failed contains checks.
    QByteArray readIni() const {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A request without a port would ask for one; these tests cancel that.
    // The grid's model runs under Qt's model tester as long as the window lives.
    std::unique_ptr<TForm4> makeForm() {
        auto form = std::make_unique<TForm4>(environment());
        form->ApdComPort1->selectPort = [] { return 0; };
        // The tester is parented to the model so it lives as long as the model does, and in
        // Warning mode it reports through qWarning in the qt.modeltest category instead of
        // aborting.
        QAbstractItemModel* model = form->findChild<TStringGrid*>("StringGrid1")->model();
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Warning,
                                     model);
        return form;
    }

    static QString text(TForm4& form, const char* name) {
        return control<QLineEdit>(form, name)->text();
    }
    // The cell helper takes the column first and counts the header as row 0.
    static QString cell(TForm4& form, int col, int row) {
        return control<TStringGrid>(form, "StringGrid1")->Cells(col, row);
    }
};

// Compares every named control's class, geometry and, where given, text with the layout table; the
// window has a fixed 404 by 472 size, since its minimum and maximum are equal, and no maximise
// button.
TEST_F(WindowTest, ControlsFollowTheLayoutTable) {
    auto form = makeForm();
    EXPECT_EQ(form->windowTitle(), "Modbus Master for Arduino Modbus Slave");
    EXPECT_EQ(form->size(), QSize(404, 472));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);

    struct Row {
        const char* name;
        const char* className;
        QRect geometry;
        const char* text; // nullptr: not checked
    };
    const Row rows[] = {
        {"ComboBox1", "QComboBox", {8, 8, 100, 21}, nullptr},
        {"ComboBox2", "QComboBox", {114, 8, 73, 21}, nullptr},
        {"ComboBox3", "QComboBox", {193, 8, 55, 21}, nullptr},
        {"ComboBox4", "QComboBox", {254, 8, 67, 21}, nullptr},
        {"ComboBox5", "QComboBox", {327, 8, 50, 21}, nullptr},
        {"Button1", "QPushButton", {327, 35, 69, 25}, "Close"},
        {"Label3", "QLabel", {7, 45, 38, 13}, "機器 ID"},
        {"Edit7", "QLineEdit", {52, 42, 46, 21}, "1"},
        {"UpDown1", "TUpDown", {98, 42, 50, 21}, nullptr},
        {"Label1", "QLabel", {167, 45, 36, 13}, "アドレス"},
        {"Edit4", "QLineEdit", {210, 42, 51, 21}, nullptr},
        {"CheckBox1", "QCheckBox", {267, 44, 38, 17}, "HEX"},
        {"Label7", "QLabel", {83, 81, 26, 13}, "DI x4"},
        {"Shape1", "TShape", {127, 77, 29, 17}, nullptr},
        {"Shape2", "TShape", {162, 77, 29, 17}, nullptr},
        {"Shape3", "TShape", {197, 77, 29, 17}, nullptr},
        {"Shape4", "TShape", {232, 77, 29, 17}, nullptr},
        {"Label8", "QLabel", {83, 102, 30, 13}, "DO x4"},
        {"Shape5", "TShape", {127, 100, 29, 17}, nullptr},
        {"Shape6", "TShape", {162, 100, 29, 17}, nullptr},
        {"Shape7", "TShape", {197, 100, 29, 17}, nullptr},
        {"Shape8", "TShape", {232, 100, 29, 17}, nullptr},
        {"CheckListBox1", "TCheckListBox", {310, 67, 86, 60}, nullptr},
        {"BitBtn8", "QPushButton", {126, 136, 87, 26}, "READ"},
        {"BitBtn1", "QPushButton", {219, 137, 85, 25}, "DO (6..9)"},
        {"BitBtn2", "QPushButton", {310, 137, 86, 25}, "PWM (10,11)"},
        {"Label2", "QLabel", {8, 149, 60, 13}, "送信／受信"},
        {"Edit5", "QLineEdit", {8, 168, 391, 21}, ""},
        {"Edit6", "QLineEdit", {8, 195, 391, 21}, ""},
        {"Label4", "QLabel", {8, 222, 15, 13}, "ID:"},
        {"Edit1", "QLineEdit", {29, 222, 28, 21}, ""},
        {"Label5", "QLabel", {68, 222, 32, 13}, "CODE:"},
        {"Edit2", "QLineEdit", {106, 222, 28, 21}, ""},
        {"Label6", "QLabel", {148, 222, 39, 13}, "ERROR:"},
        {"Edit3", "QLineEdit", {193, 222, 206, 21}, ""},
        {"Label9",
         "QLabel",
         {7, 249, 312, 13},
         " PWM のみ変更可能．[Enter] キー、[PWM] ボタンで再読み込み.↓"},
        {"StringGrid1", "TStringGrid", {8, 264, 391, 202}, nullptr},
    };
    // ASSERT_NE stops at the first missing control, since the lines after it would use a null
    // pointer.
    for (const Row& row : rows) {
        QWidget* widget = form->findChild<QWidget*>(row.name);
        ASSERT_NE(widget, nullptr) << row.name;
        // The class name comes from the metaObject, so each custom control must report its own
        // class name rather than its Qt base.
        EXPECT_STREQ(widget->metaObject()->className(), row.className) << row.name;
        EXPECT_EQ(widget->geometry(), row.geometry) << row.name;
        if (!row.text)
            continue;
        // The text is read from whichever of the three kinds the widget is; any other kind leaves
        // actual empty, which only a row expecting an empty text would accept.
        QString actual;
        if (auto* label = qobject_cast<QLabel*>(widget))
            actual = label->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
            actual = edit->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            actual = button->text();
        EXPECT_EQ(actual, QString::fromUtf8(row.text)) << row.name;
    }

    // Joins a combo box's items with commas and, in passing, checks that the box does not accept
    // typed entries.
    const auto items = [&](const char* name) {
        QStringList list;
        auto* box = control<QComboBox>(*form, name);
        EXPECT_FALSE(box->isEditable()) << name;
        for (int i = 0; i < box->count(); ++i)
            list << box->itemText(i);
        return list.join(',');
    };
    EXPECT_EQ(items("ComboBox2"), "150,300,600,1200,2400,4800,9600,19200,38400,57600,115200");
    EXPECT_EQ(items("ComboBox3"), "7,8");
    EXPECT_EQ(items("ComboBox4"), "None,Odd,Even,Mark,Space");
    EXPECT_EQ(items("ComboBox5"), "1,2");

    auto* list = control<TCheckListBox>(*form, "CheckListBox1");
    ASSERT_EQ(list->count(), 4);
    // The four rows stand for pins 6 to 9, each checkable and 13 pixels high.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list->item(i)->text(), QString("DO (Pin %1 )").arg(6 + i));
        EXPECT_TRUE(list->item(i)->flags() & Qt::ItemIsUserCheckable);
        EXPECT_EQ(list->visualItemRect(list->item(i)).height(), 13);
    }

    // Edit1 to Edit3 only display a reply: read-only, centred and skipped by Tab.
    for (const char* name : {"Edit1", "Edit2", "Edit3"}) {
        auto* edit = control<QLineEdit>(*form, name);
        EXPECT_TRUE(edit->isReadOnly()) << name;
        EXPECT_EQ(edit->alignment(), Qt::AlignCenter) << name;
        EXPECT_FALSE(edit->focusPolicy() & Qt::TabFocus) << name;
    }
    for (const char* name : {"Edit7", "Edit4"}) {
        auto* edit = control<QLineEdit>(*form, name);
        EXPECT_EQ(edit->alignment(), Qt::AlignCenter) << name;
        EXPECT_FALSE(edit->testAttribute(Qt::WA_InputMethodEnabled)) << name;
    }
    EXPECT_EQ(control<QLineEdit>(*form, "Edit3")->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_FALSE(control<TUpDown>(*form, "UpDown1")->focusPolicy() & Qt::TabFocus);
    // Timer1 ticks every 100 ms but is not running after construction.
    EXPECT_EQ(form->Timer1->interval(), 100);
    EXPECT_FALSE(form->Timer1->isActive());
}

// Follows nextInFocusChain from the grid, skipping widgets that do not take Tab focus and widgets
// without an object name, and records one name per expected entry, so the order must match exactly
// over all sixteen controls.
TEST_F(WindowTest, FocusOrderFollowsTheLayout) {
    auto form = makeForm();
    form->show();
    const QStringList expected = {"StringGrid1",   "Edit4",     "Edit5",     "Edit6",
                                  "CheckBox1",     "Edit7",     "ComboBox1", "ComboBox2",
                                  "ComboBox3",     "ComboBox4", "ComboBox5", "BitBtn8",
                                  "CheckListBox1", "BitBtn1",   "BitBtn2",   "Button1"};
    QWidget* widget = control<QWidget>(*form, "StringGrid1");
    QStringList order;
    for (int i = 0; i < expected.size(); ++i) {
        order << widget->objectName();
        widget = widget->nextInFocusChain();
        while (widget &&
               (!(widget->focusPolicy() & Qt::TabFocus) || widget->objectName().isEmpty()))
            widget = widget->nextInFocusChain();
    }
    EXPECT_EQ(order, expected);
}

// Runs with an empty settings directory: each combo box falls to its default, the address starts
// at 0, and the grid's address column counts 0 to 8 under the header row.
TEST_F(WindowTest, StartsWithDefaultsWithoutSettingsOrPorts) {
    auto form = makeForm();
    auto* ports = control<QComboBox>(*form, "ComboBox1");
#ifdef Q_OS_WIN
    // Windows has no port folder: the COM ports of the machine that open are listed.
    for (int i = 0; i < ports->count(); ++i)
        EXPECT_EQ(ports->itemData(i, Qt::ToolTipRole).toString(), "\\\\.\\" + ports->itemText(i));
#else
    // The port folder is empty; only a built-in UART of this machine may be listed.
    for (int i = 0; i < ports->count(); ++i)
        EXPECT_GE(ports->itemText(i).mid(3).toInt(), 33) << ports->itemText(i).toStdString();
#endif
    // No port is selected at start, whether or not any were listed.
    EXPECT_EQ(ports->currentIndex(), -1);
    EXPECT_EQ(control<QComboBox>(*form, "ComboBox2")->currentText(), "19200");
    EXPECT_EQ(control<QComboBox>(*form, "ComboBox3")->currentText(), "8");
    EXPECT_EQ(control<QComboBox>(*form, "ComboBox4")->currentText(), "None");
    EXPECT_EQ(control<QComboBox>(*form, "ComboBox5")->currentText(), "1");
    EXPECT_EQ(text(*form, "Edit7"), "1");
    EXPECT_FALSE(control<QCheckBox>(*form, "CheckBox1")->isChecked());
    EXPECT_EQ(text(*form, "Edit4"), "0");
    for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit5", "Edit6"})
        EXPECT_EQ(text(*form, name), "") << name;
    // Row 0 holds the column headers; rows 1 to 9 hold addresses from the start address 0 and the
    // fixed register names, with the read and write columns empty.
    const char* headers[] = {"ADR(DEC)", "Name(PIN)", "READ(DEC)", "READ(HEX)", "WRITE(DEC)"};
    for (int col = 0; col < 5; ++col)
        EXPECT_EQ(cell(*form, col, 0), headers[col]);
    const char* names[] = {"DI (2..5)", "DO (6..9)", "PWM (10)", "PWM (11)",  "AI (A0)",
                           "AI (A1)",   "受信回数",  "送信回数", "エラー回数"};
    for (int row = 1; row <= 9; ++row) {
        EXPECT_EQ(cell(*form, 0, row), QString::number(row - 1));
        EXPECT_EQ(cell(*form, 1, row), QString::fromUtf8(names[row - 1]));
        for (int col = 2; col <= 4; ++col)
            EXPECT_EQ(cell(*form, col, row), "");
    }
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(control<TShape>(*form, qPrintable(QString("Shape%1").arg(i)))->brushColor(),
                  QColor(Qt::white));
    // Both start at 0 when there are no settings and no port has been chosen.
    EXPECT_EQ(form->cmdMode, 0);
    EXPECT_EQ(form->ApdComPort1->ComNumber(), 0);
}

// grab returns device pixels, so the expected size is the window's size scaled by the image's
// device pixel ratio; the folder is created first in case it does not exist.
TEST_F(WindowTest, ScreenshotShowsTheWholeLayout) {
    auto form = makeForm();
    form->show();
    const QImage shot = form->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(404, 472) * shot.devicePixelRatio());
    QDir().mkpath(SCREENSHOT_DIR);
    EXPECT_TRUE(shot.save(QString(SCREENSHOT_DIR) + "/window.png"));
}

// Parity=2 picks the third item, Even, and with HEX=1 the address 9101 is shown as 238D, while the
// grid's address column stays decimal from 9101 to 9109.
TEST_F(WindowTest, StoredSettingsRoundTrip) {
    writeIni("[Com]\nPortNo=0\nBaud=115200\nDataBits=7\nParity=2\nStopBits=2\n"
             "[Modbus]\nIDNUM=17\nHEX=1\nADRDEC=9101\n");
    {
        // The form lives only in this block; its destruction writes the settings, which must come
        // out byte for byte as they went in.
        auto form = makeForm();
        EXPECT_EQ(control<QComboBox>(*form, "ComboBox2")->currentText(), "115200");
        EXPECT_EQ(control<QComboBox>(*form, "ComboBox3")->currentText(), "7");
        EXPECT_EQ(control<QComboBox>(*form, "ComboBox4")->currentText(), "Even");
        EXPECT_EQ(control<QComboBox>(*form, "ComboBox5")->currentText(), "2");
        EXPECT_EQ(text(*form, "Edit7"), "17");
        EXPECT_TRUE(control<QCheckBox>(*form, "CheckBox1")->isChecked());
        EXPECT_EQ(text(*form, "Edit4"), "238D");
        EXPECT_EQ(cell(*form, 0, 1), "9101");
        EXPECT_EQ(cell(*form, 0, 9), "9109");
        EXPECT_EQ(text(*form, "Edit3"), "");
    }
    EXPECT_EQ(readIni(), "[Com]\nPortNo=0\nBaud=115200\nDataBits=7\nParity=2\nStopBits=2\n"
                         "[Modbus]\nIDNUM=17\nHEX=1\nADRDEC=9101\n");
}

TEST_F(WindowTest, EveryKeyIsWrittenOnExitEvenWhenNothingChanged) {
    // reset destroys the form at once, which writes every key with its default although no control
    // was touched.
    makeForm().reset();
    const QByteArray ini = readIni();
    for (const char* line : {"PortNo=0", "Baud=19200", "DataBits=8", "Parity=0", "StopBits=1",
                             "IDNUM=1", "ADRDEC=0", "HEX=0"})
        EXPECT_TRUE(ini.contains(line)) << line << " in\n" << ini.toStdString();
    // the save order within each section
    EXPECT_LT(ini.indexOf("PortNo"), ini.indexOf("StopBits"));
    EXPECT_LT(ini.indexOf("IDNUM"), ini.indexOf("ADRDEC"));
    EXPECT_LT(ini.indexOf("ADRDEC"), ini.indexOf("HEX"));
}

// Values outside the lists leave those combo boxes with no selection, and what is saved differs
// per key: Baud=12345 comes back as 19200, DataBits=6 stays 6, Parity=7 becomes -1 and StopBits=3
// becomes 0. IDNUM=500 is shown and saved as 123, and ADRDEC=70000 wraps to 70000 % 65536 = 4464.
TEST_F(WindowTest, OutOfRangeSettingsLeaveListsEmptyAndAreWrittenBack) {
    writeIni(
        "[Com]\nBaud=12345\nDataBits=6\nParity=7\nStopBits=3\n[Modbus]\nIDNUM=500\nADRDEC=70000\n");
    {
        auto form = makeForm();
        for (const char* name : {"ComboBox2", "ComboBox3", "ComboBox4", "ComboBox5"})
            EXPECT_EQ(control<QComboBox>(*form, name)->currentIndex(), -1) << name;
        EXPECT_EQ(text(*form, "Edit7"), "123"); // shown clamped
        EXPECT_EQ(text(*form, "Edit4"), QString::number(70000 % 65536));
        EXPECT_EQ(cell(*form, 0, 1), "4464");
    }
    const QByteArray ini = readIni();
    for (const char* line :
         {"Baud=19200", "DataBits=6", "Parity=-1", "StopBits=0", "IDNUM=123", "ADRDEC=4464"})
        EXPECT_TRUE(ini.contains(line)) << line << " in\n" << ini.toStdString();
}

// The field is emptied, so there is no number to save; the file keeps IDNUM=500, the value read at
// start, not the 123 the field showed.
TEST_F(WindowTest, UnitIdFieldNotANumberSavesTheLastPosition) {
    writeIni("[Modbus]\nIDNUM=500\n");
    {
        auto form = makeForm();
        control<QLineEdit>(*form, "Edit7")->setText("");
    }
    EXPECT_TRUE(readIni().contains("IDNUM=500"));
}

// Each case makes and destroys its own form and checks the saved line: text that is not a number,
// a negative, a hex value above 16 bits and an empty field all save 0, while decimal 70000 wraps
// to 4464 and hex FFFF saves 65535.
TEST_F(WindowTest, InvalidAddressIsSavedAsZero) {
    struct Case {
        bool hex;
        const char* text;
        const char* saved;
    };
    const Case cases[] = {
        {false, "12x", "ADRDEC=0"}, {false, "-5", "ADRDEC=0"},       {true, "FFFFFFFF", "ADRDEC=0"},
        {true, "", "ADRDEC=0"},     {false, "70000", "ADRDEC=4464"}, {true, "FFFF", "ADRDEC=65535"},
    };
    for (const Case& c : cases) {
        {
            auto form = makeForm();
            // The checkbox is set before the text, so whatever its toggle does to the field, the
            // field holds the case's text at exit.
            control<QCheckBox>(*form, "CheckBox1")->setChecked(c.hex);
            control<QLineEdit>(*form, "Edit4")->setText(c.text);
        }
        EXPECT_TRUE(readIni().contains(c.saved)) << c.text << "\n" << readIni().toStdString();
    }
}

// With ADRDEC=100 the address column reads 100 to 108; typing 200 and pressing READ, with the port
// prompt cancelled, leaves row 1 at 100.
TEST_F(WindowTest, AddressColumnKeepsTheSavedStartAddress) {
    writeIni("[Modbus]\nADRDEC=100\n");
    auto form = makeForm();
    for (int row = 1; row <= 9; ++row)
        EXPECT_EQ(cell(*form, 0, row), QString::number(99 + row));
    control<QLineEdit>(*form, "Edit4")->setText("200");
    QTest::mouseClick(control<QPushButton>(*form, "BitBtn8"), Qt::LeftButton);
    EXPECT_EQ(cell(*form, 0, 1), "100");
}

// The original file, with a comment line and a foreign section, is moved aside before the window
// saves, so its text survives untouched.
TEST_F(WindowTest, UnwritableSettingsFileGivesOneErrorBoxAndLosesNothing) {
    const QByteArray original = "; kept\n[Com]\nPortNo=3\n[Other]\nx=1\n";
    writeIni(original);
    ErrorBoxWatcher watcher;
    {
        auto form = makeForm();
        // a directory in the settings file's place: nothing can be written
        ASSERT_TRUE(QFile::rename(iniPath(), dir.filePath("saved.ini")));
        ASSERT_TRUE(QDir().mkdir(iniPath()));
    }
    // The failed save raises exactly one error box, not one per key.
    EXPECT_EQ(watcher.count, 1);
    // The text is the native absolute path plus the message, ending in the full stop that
    // errorBoxText adds.
    EXPECT_EQ(watcher.lastText,
              QDir::toNativeSeparators(QDir(iniPath()).absolutePath()) + " に書き込めません.");
    EXPECT_EQ(watcher.lastCaption, "window_tests");
    QFile saved(dir.filePath("saved.ini"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), original);
}

// Only the current cell can be edited: READ(DEC) of row 1 at start, and later only a PWM write
// cell.
TEST_F(WindowTest, EditingRuleAllowsOnlyThePwmWriteCells) {
    auto form = makeForm();
    form->show();
    auto* grid = control<TStringGrid>(*form, "StringGrid1");
    // Waiting for the window to be exposed lets the clicks and keys reach a visible view.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    grid->setFocus();

    // at start editing is on and the current cell is READ(DEC) of row 1
    EXPECT_EQ(grid->Col(), 2);
    EXPECT_EQ(grid->Row(), 1);
    QTest::keyClicks(grid, "7");
    // The typed key opened an editor that took the focus, so Escape goes to it; the cell keeps the
    // typed 7 after the editor closes.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(grid->Cells(2, 1), "7");

    // visualRect and the model index take the row first, so the lambda swaps its column-first
    // arguments.
    const auto clickCell = [&](int col, int row) {
        const QRect rect = grid->visualRect(grid->model()->index(row, col));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    };
    clickCell(4, 2); // the DO write cell refuses typing
    EXPECT_EQ(grid->Row(), 2);
    // 128 in the cell below gives a keyboard search for the typed 1 a match to jump to.
    grid->setCells(4, 3, "128");
    QTest::keyClicks(grid, "19"); // and typing does not move to a cell starting with it
    EXPECT_EQ(grid->Cells(4, 2), "");
    EXPECT_EQ(grid->Cells(4, 3), "128");
    EXPECT_EQ(QPoint(grid->Col(), grid->Row()), QPoint(4, 2));
    // (-1, -1) means no editor is open.
    EXPECT_EQ(grid->editedCell(), QPoint(-1, -1));

    // a right click picks no cell and leaves the editing rule alone
    QTest::mouseClick(grid->viewport(), Qt::RightButton, {},
                      grid->visualRect(grid->model()->index(4, 4)).center());
    EXPECT_EQ(QPoint(grid->Col(), grid->Row()), QPoint(4, 2));
    EXPECT_FALSE(grid->editingEnabled());
    // Cleared so the cell's text afterwards is only what is typed.
    grid->setCells(4, 3, "");

    clickCell(4, 3); // PWM 10 accepts it
    // The first key goes to the grid and opens the editor on PWM 10.
    QTest::keyClick(grid, '4');
    QTest::keyClick(QApplication::focusWidget(), '2'); // the editor has the focus now
    EXPECT_EQ(grid->editedCell(), QPoint(4, 3));
    EXPECT_EQ(grid->Cells(4, 3), "42");

    // a value written into the open editor's cell replaces the editor's text
    grid->setCells(4, 3, "128");
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "128");
}

// Cells written together, as a read's answer writes them, reach the view as
// one change: an open editor among them takes its cell's new text, and the
// cells beside it show theirs.
TEST_F(WindowTest, CellsWrittenTogetherReplaceAnOpenEditorsText) {
    auto form = makeForm();
    form->show();
    auto* grid = control<TStringGrid>(*form, "StringGrid1");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    grid->setFocus();
    QTest::keyClicks(grid, "7"); // the editor opens in READ(DEC) of row 1
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(grid->editedCell(), QPoint(2, 1));

    // One batch writes the open editor's cell, its neighbour and a PWM 11 write cell away from the
    // editor.
    grid->setCellsTogether([grid] {
        grid->setCells(2, 1, "5");
        grid->setCells(3, 1, "0005");
        grid->setCells(4, 4, "64");
    });
    EXPECT_EQ(editor->text(), "5");
    EXPECT_EQ(grid->Cells(3, 1), "0005");
    // model()->index takes the row first, so index(4, 4) here is the cell setCells(4, 4) wrote.
    EXPECT_EQ(grid->model()->index(4, 4).data().toString(), "64");
}

// With no editor open, Tab leaves the grid for Edit4, next in the focus order, instead of moving
// between cells; the current cell stays READ(DEC) of row 1.
TEST_F(WindowTest, TabLeavesTheRegisterTable) {
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto* grid = control<TStringGrid>(*form, "StringGrid1");
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), control<QWidget>(*form, "Edit4"));
    EXPECT_EQ(QPoint(grid->Col(), grid->Row()), QPoint(2, 1));
}

// Tab keys and moves by code while a cell editor is open: the editor's text
// stays in its cell. Tab and Shift+Tab close the editor and the focus leaves
// the table in the window's focus order, and with Ctrl or Alt held they leave
// the editor open, as the same keys do with no editor open. A move of the
// current cell closes the editor, and the editing rule holds in the new cell.
// Typing afterwards reaches no cell but the open editor's.
struct TabOutCase {
    const char* cellName;
    QPoint editedCell; // (4, 3) and (4, 4) chosen by a click; (2, 1) at start
    EditorMove move;
};

// Lets Google Test print a case by its cell and move names in failure output.
void PrintTo(const TabOutCase& c, std::ostream* os) {
    *os << c.cellName << ", " << c.move.name;
}

// Runs each case in the WindowTest fixture, so the model tester and the settings directory apply
// here as well.
class TabOutOfAnOpenEditor : public WindowTest, public ::testing::WithParamInterface<TabOutCase> {};

TEST_P(TabOutOfAnOpenEditor, NoOtherCellTakesTyping) {
    const TabOutCase& c = GetParam();
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto* grid = control<TStringGrid>(*form, "StringGrid1");
    grid->setFocus();
    // Every READ cell gets its row number in decimal and hex, and the write cells of rows 2 to 4
    // get 20, 30 and 40, so text typed into a wrong cell would change a known value.
    for (int row = 1; row <= 9; ++row) {
        grid->setCells(2, row, QString::number(row));
        grid->setCells(3, row, QString::number(row, 16));
    }
    for (int row = 2; row <= 4; ++row)
        grid->setCells(4, row, QString::number(row * 10));
    // READ(DEC) of row 1 is already current at start; the other cells are made current by a click.
    if (c.editedCell != QPoint(2, 1)) {
        const QRect rect =
            grid->visualRect(grid->model()->index(c.editedCell.y(), c.editedCell.x()));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    }
    QTest::keyClick(grid, '7'); // opens the editor with the typed text
    ASSERT_EQ(grid->editedCell(), c.editedCell);
    // The snapshot is taken once the editor is open, so it includes whatever the edited cell reads
    // at that moment.
    QMap<QPair<int, int>, QString> after;
    for (int col = 2; col <= 4; ++col)
        for (int row = 1; row <= 9; ++row)
            after[qMakePair(col, row)] = grid->Cells(col, row);

    c.move.apply(*grid);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // A move that names a focus target must close the editor; one that does not must leave the
    // editor focused on its cell, and the 5 typed next is expected at the end of that cell's text.
    if (c.move.focused) {
        EXPECT_EQ(focused->objectName(), c.move.focused);
        EXPECT_EQ(grid->editedCell(), QPoint(-1, -1));
    } else {
        EXPECT_EQ(focused->parentWidget(), grid->viewport()) << "the editor keeps the focus";
        EXPECT_EQ(grid->editedCell(), c.editedCell);
        after[qMakePair(c.editedCell.x(), c.editedCell.y())] += "5";
    }
    // The 5 goes to whatever now has the focus; no grid cell other than the open editor's may
    // change.
    QTest::keyClicks(focused, "5");

    for (int col = 2; col <= 4; ++col)
        for (int row = 1; row <= 9; ++row)
            EXPECT_EQ(grid->Cells(col, row), after.value(qMakePair(col, row)))
                << "cell " << col << "," << row;
    // Where a line edit took the focus, the typed 5 must be its whole text.
    if (auto* edit = qobject_cast<QLineEdit*>(focused); edit && c.move.focused) {
        EXPECT_EQ(edit->text(), "5") << "the typed text went to the field with the focus";
    }
}

// Pairs each of the three start cells with every move editorMoves returns.
std::vector<TabOutCase> tabOutCases() {
    const struct {
        const char* name;
        QPoint cell;
    } cells[] = {{"Pwm10", {4, 3}}, {"Pwm11", {4, 4}}, {"ReadDecAtStart", {2, 1}}};
    std::vector<TabOutCase> cases;
    for (const auto& cell : cells)
        for (const EditorMove& move : editorMoves())
            cases.push_back({cell.name, cell.cell, move});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Moves, TabOutOfAnOpenEditor, ::testing::ValuesIn(tabOutCases()),
                         [](const ::testing::TestParamInfo<TabOutCase>& info) {
                             const TabOutCase& c = info.param;
                             return caseName(info.index,
                                             std::string(c.cellName) + " " + c.move.name);
                         });

// The editable flag is checked over the whole model after each step; it sits only on READ(DEC) of
// row 1 at start, on no cell once the DO write cell is current, and only on PWM (10) after a Down
// key.
TEST_F(WindowTest, OnlyTheEditingRulesCellEverGetsAnEditor) {
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto* grid = control<TStringGrid>(*form, "StringGrid1");
    QAbstractItemModel* model = grid->model();
    const auto editableCells = [&] {
        QList<QPoint> editable;
        for (int col = 0; col < model->columnCount(); ++col)
            for (int row = 0; row < model->rowCount(); ++row)
                if (model->flags(model->index(row, col)) & Qt::ItemIsEditable)
                    editable << QPoint(col, row);
        return editable;
    };
    EXPECT_EQ(editableCells(), QList<QPoint>{QPoint(2, 1)}) << "at start";

    // model->index takes the row first, so index(2, 4) is the DO write cell in column 4.
    const QRect doCell = grid->visualRect(model->index(2, 4));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, doCell.center());
    EXPECT_TRUE(editableCells().isEmpty()) << "the DO write cell chosen";
    grid->edit(model->index(2, 4)); // code asks for an editor: refused
    grid->edit(model->index(3, 4));
    EXPECT_EQ(grid->editedCell(), QPoint(-1, -1));

    QTest::keyClick(grid, Qt::Key_Down); // a keyboard move to PWM (10)
    EXPECT_EQ(editableCells(), QList<QPoint>{QPoint(4, 3)});
    grid->edit(model->index(4, 4)); // not the current cell: refused
    EXPECT_EQ(grid->editedCell(), QPoint(-1, -1));
}

// The expected titles show the rule: only the file name counts, text from its first dot on is
// dropped, an all-capitals name keeps only its first letter upper case, and other names keep their
// case.
TEST(ErrorBox, CaptionAndFullStopRule) {
    EXPECT_EQ(applicationTitle("/opt/tool/modbus-master"), "modbus-master");
    EXPECT_EQ(applicationTitle("/opt/tool/MODBUS.Master.exe"), "Modbus");
    EXPECT_EQ(applicationTitle("C:/x/Project1.exe"), "Project1");
    EXPECT_EQ(applicationTitle("/a.b/QT"), "Qt");
    struct Case {
        const char* message;
        const char* shown;
    };
    // A full stop is added after a final letter, digit or kana, but not after a full stop, a dash
    // or a closing bracket, and empty text stays empty.
    const Case cases[] = {
        {"ie_Open - device already open", "ie_Open - device already open."},
        {"/x/y.ini に書き込めません", "/x/y.ini に書き込めません."},
        {"Done.", "Done."},
        {"ends with a dash -", "ends with a dash -"},
        {"count 3", "count 3."},
        {"", ""},
        {"(a)", "(a)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown))
            << c.message;
}

} // namespace
