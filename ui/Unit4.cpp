#include "ui/Unit4.h"

#include "protocol/RegisterMap.h"
#include "serial/TApdComPort.h"
#include "settings/IniFile.h"
#include "settings/SettingsPlace.h"
#include "settings/StoredSettings.h"
#include "text/TextConvert.h"
#include "ui/ErrorBox.h"
#include "ui/FieldText.h"
#include "ui/KeyCharacter.h"
#include "ui/LineSettingLists.h"
#include "ui/SerialSteps.h"
#include "ui/TCheckListBox.h"
#include "ui/TShape.h"
#include "ui/TStringGrid.h"
#include "ui/WindowFont.h"
#include "ui_Unit4.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <type_traits>

namespace {

const char* const invalidAddressText = "アドレスが不正です．";

constexpr int gridCols = 5;
constexpr int gridRows = 1 + readQuantity; // the headers, then a row for each register
constexpr int colAddress = 0, colName = 1, colReadDec = 2, colReadHex = 3, colWrite = 4;
constexpr int rowDo = doOffset + 1, rowPwm10 = pwm10Offset + 1, rowPwm11 = pwm11Offset + 1;
constexpr int pwmButtonIndex = 2;
constexpr int refreshInterval = 100; // ms from a write to its refresh read
constexpr int pwmPause = 10;         // ms between the two PWM writes
constexpr std::int32_t writeRequested = 101;

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}
std::string toUtf8(const QString& text) {
    return text.toStdString();
}

// Paths in the file system's own form: bytes on POSIX, wide text on Windows,
// where a conversion to bytes would lose what the code page cannot hold.
std::filesystem::path toPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}
QString fromPath(const std::filesystem::path& path) {
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(path.c_str());
#endif
}

bool isPwmCell(int col, int row) {
    return col == colWrite && (row == rowPwm10 || row == rowPwm11);
}

// The window's style with the text of a check box closer to its box, so that
// "HEX" fits its 38 pixels: a label spacing of 3 places it where a style
// sheet's "spacing: 2px" does, pixel for pixel, without the style sheet's
// millisecond at start.
class NarrowCheckBoxStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_CheckBoxLabelSpacing)
            return 3;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

// Wraps a handler in the guard; arguments of the signal that the handler does
// not take (a button's checked state, a timer's private tag) are dropped.
template <typename Handler> auto TForm4::guarded(Handler handler) {
    return [this, handler](auto&&... args) {
        runGuarded(this, [&] {
            if constexpr (std::is_invocable_v<Handler, decltype(args)...>)
                handler(std::forward<decltype(args)>(args)...);
            else
                handler();
        });
    };
}

TForm4::Environment TForm4::defaultEnvironment() {
    const auto executable = toPath(QCoreApplication::applicationFilePath());
    return {fromPath(settingsFileOf(executable)), fromPath(portFolderOf(executable))};
}

TForm4::TForm4(const Environment& env, QWidget* parent)
    : QWidget(parent), Timer1(new QTimer(this)),
      ApdComPort1(std::make_unique<TApdComPort>(env.portFolder)),
      ui(std::make_unique<Ui::TForm4>()), environment(env) {
    setUpWindow(); // before the controls, so that each is made in the window's font once
    ui->setupUi(this);
    attachPortDialogs(*ApdComPort1);
    setUpControls();
    connectHandlers();
    guarded([this] { FormCreate(); })();
}

TForm4::~TForm4() {
    guarded([this] { FormDestroy(); })();
}

// ---- the window and its controls --------------------------------------------

void TForm4::setUpWindow() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(404, 472);
    setFont(windowFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - rect().center());
}

void TForm4::setUpControls() {
    fillLineSettingLists(comPortLists()); // none selected until the settings are loaded

    ui->UpDown1->setRange(1, 123);
    ui->UpDown1->setAssociate(ui->Edit7);
    ui->UpDown1->setPosition(1);
    ui->UpDown1->setArrowNames("機器 ID を 1 減らす", "機器 ID を 1 増やす");
    for (QLineEdit* edit : {ui->Edit7, ui->Edit4})
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    ui->Edit7->installEventFilter(this);
    ui->Edit4->installEventFilter(this);

    QPalette red = ui->Edit3->palette();
    red.setColor(QPalette::Text, Qt::red);
    ui->Edit3->setPalette(red);

    auto* narrow = new NarrowCheckBoxStyle;
    narrow->setParent(ui->CheckBox1);
    ui->CheckBox1->setStyle(narrow);
    ui->CheckListBox1->makeItemsCheckable();
    for (TShape* lamp : findChildren<TShape*>())
        lamp->setOnColor(lime);
    for (std::size_t n = 1; n <= lamps.size(); ++n)
        lamps[n - 1] = findChild<TShape*>(QString("Shape%1").arg(n));

    ui->StringGrid1->setDimensions(gridCols, gridRows, 2, 1);
    ui->StringGrid1->setDefaultRowHeight(19);
    ui->StringGrid1->setCurrentCell(colReadDec, 1);
    ui->StringGrid1->setFocus();

    Timer1->setObjectName("Timer1");
    Timer1->setInterval(200);
}

void TForm4::connectHandlers() {
    connect(ApdComPort1.get(), &TApdComPort::OnTriggerAvail, this,
            guarded([this](int count) { ApdComPort1TriggerAvail(count); }));
    connect(ui->Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    connect(ui->BitBtn8, &QPushButton::clicked, this, guarded([this] { BitBtn8Click(); }));
    for (QPushButton* button : {ui->BitBtn1, ui->BitBtn2})
        connect(button, &QPushButton::clicked, this,
                guarded([this, button] { BitBtn1Click(button); }));
    connect(ui->CheckBox1, &QCheckBox::toggled, this, guarded([this] { CheckBox1Click(); }));
    connect(ui->CheckListBox1, &TCheckListBox::Click, this,
            guarded([this] { CheckListBox1Click(); }));
    connect(ui->UpDown1, &TUpDown::Click, this,
            guarded([this](TUpDown::Button button) { UpDown1Click(button); }));
    connect(ui->StringGrid1, &TStringGrid::Click, this, guarded([this] { StringGrid1Click(); }));
    connect(ui->StringGrid1, &TStringGrid::KeyPress, this,
            guarded([this](QChar key, bool* handled) { StringGrid1KeyPress(key, handled); }));
    connect(Timer1, &QTimer::timeout, this, guarded([this] { Timer1Timer(); }));
}

// Qt reports a device's waiting bytes after the window's posted events, its
// repaint among them. When a request's answer is already in by the time the
// request's handler returns, the repaint waits one turn of the event loop, so
// that the window paints once, with the answer, rather than its emptied
// fields first and the answer straight after. Once per request, so that a
// port that never reports cannot hold the painting back.
bool TForm4::event(QEvent* event) {
    if (event->type() == QEvent::UpdateRequest && repaintMayWaitForAnswer) {
        repaintMayWaitForAnswer = false;
        if (ApdComPort1->deviceHoldsInput()) {
            QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest),
                                        Qt::LowEventPriority);
            return true;
        }
    }
    return QWidget::event(event);
}

// The request in txbuf on its way, its answer awaited by the next repaint.
bool TForm4::sendTxbuf() {
    if (!transmitRequest(*ApdComPort1, comPortLists(), txbuf, receiver, *ui->Edit5))
        return false;
    repaintMayWaitForAnswer = true;
    return true;
}

bool TForm4::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        bool swallowed = false;
        runGuarded(this,
                   [&] { swallowed = Edit4KeyPress(watched, static_cast<QKeyEvent*>(event)); });
        if (swallowed)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Keys of the unit-ID and address fields: Enter reads, the unit-ID field takes
// only digits when typed and steps the up-down with the Up and Down keys.
bool TForm4::Edit4KeyPress(QObject* edit, QKeyEvent* key) {
    if (typedCharacter(*key) == QChar(13)) {
        BitBtn8Click();
        return true;
    }
    if (edit != ui->Edit7)
        return false;
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        ui->UpDown1->step(key->key() == Qt::Key_Up ? TUpDown::Button::Up : TUpDown::Button::Down);
        return true;
    }
    const QString text = key->text();
    const QChar typed = text.size() == 1 ? text.front() : QChar();
    return typed.isPrint() && (typed < u'0' || typed > u'9');
}

// Each field takes the empty text as any new text, which also drops its undo
// history; clear() would keep the old text to undo and step through the
// selection first, work a read does five times before its request leaves.
void TForm4::clearEdits() {
    for (QLineEdit* edit : {ui->Edit1, ui->Edit2, ui->Edit3, ui->Edit5, ui->Edit6})
        edit->setText(QString());
}

void TForm4::setUpStringGrid(int startAddress) {
    TStringGrid* grid = ui->StringGrid1;
    const char* headers[] = {"ADR(DEC)", "Name(PIN)", "READ(DEC)", "READ(HEX)", "WRITE(DEC)"};
    for (int col = 0; col < gridCols; ++col)
        grid->setCells(col, 0, headers[col]);
    for (const SlaveRegister& reg : slaveRegisters) {
        const int row = reg.offset + 1;
        grid->setCells(colAddress, row, fromUtf8(intToStr(startAddress + reg.offset)));
        grid->setCells(colName, row, QString::fromUtf8(reg.rowName.data(), reg.rowName.size()));
    }
}

// The lamps by their names' numbers, looked up once: a read colours eight.
TShape* TForm4::lampNamed(int number) const {
    return number >= 1 && number <= int(lamps.size()) ? lamps[std::size_t(number - 1)] : nullptr;
}

void TForm4::setShapeColor(int idx, unsigned sw, const QColor& coOn, const QColor& coOff) {
    for (int i = 0; i < 4; ++i)
        if (TShape* lamp = lampNamed(idx + i))
            lamp->setBrushColor((sw & bitMask(i)) ? coOn : coOff);
}

void TForm4::setCheckList(unsigned sw) {
    for (int i = 0; i < 4; ++i)
        ui->CheckListBox1->setChecked(i, sw & bitMask(i));
}

void TForm4::StringGrid1Click() {
    TStringGrid* grid = ui->StringGrid1;
    grid->setEditingEnabled(isPwmCell(grid->Col(), grid->Row()));
}

// ---- start and end ----------------------------------------------------------

void TForm4::FormCreate() {
    clearEdits();
    const StoredSettings stored = loadSettings();
    discoverPorts(*ApdComPort1, *ui->ComboBox1);
    selectValue(*ui->ComboBox1, stored.portNo);
    setUpStringGrid(stored.adrDec);
    Timer1->setInterval(refreshInterval);
    Timer1->stop();
}

void TForm4::FormDestroy() {
    saveSettings();
}

StoredSettings TForm4::loadSettings() {
    const IniFile ini(toPath(environment.settingsPath));
    StoredSettings stored = loadStoredSettings(ini); // the port is selected once the list exists
    selectValue(*ui->ComboBox2, stored.baud);
    selectValue(*ui->ComboBox3, stored.dataBits);
    selectValue(*ui->ComboBox4, stored.parity);
    selectValue(*ui->ComboBox5, stored.stopBits);
    ui->UpDown1->setPosition(stored.idNum);
    ui->CheckBox1->setChecked(stored.hex);
    stored.adrDec &= 0xFFFF;
    ui->Edit4->setText(fromUtf8(ui->CheckBox1->isChecked() ? intToHex(stored.adrDec, 4)
                                                           : intToStr(stored.adrDec)));
    return stored;
}

void TForm4::saveSettings() {
    StoredSettings values;
    // An invalid address, negative values included, is kept as 0 rather than
    // as the low 16 bits of a negative number.
    const int startAddress = std::max(addressFieldValue(0), 0) & 0xFFFF;
    const LineSettings line = selectedLineSettings(comPortLists());
    values.portNo = line.comNumber.value_or(lineDefault::port);
    values.baud = line.baud.value_or(lineDefault::baud);
    // Without a selection these keep a value that no entry carries, so the
    // list selects nothing at the next start either.
    values.dataBits = line.dataBits.value_or(6);
    values.parity = line.parity.value_or(-1);
    values.stopBits = line.stopBits.value_or(0);
    values.idNum = ui->UpDown1->Position();
    values.adrDec = startAddress;
    values.hex = ui->CheckBox1->isChecked();
    IniFile ini(toPath(environment.settingsPath));
    makeMissingFolders(ini.path().parent_path()); // the user's folder, on the first save
    saveStoredSettings(ini, values);
}

// ---- the serial port and the receiver ---------------------------------------

ComPortLists TForm4::comPortLists() const {
    return {ui->ComboBox1, ui->ComboBox2, ui->ComboBox3, ui->ComboBox4, ui->ComboBox5};
}

void TForm4::Button1Click() {
    closePort(*ApdComPort1);
}

void TForm4::ApdComPort1TriggerAvail(int) {
    takeWaitingBytes(*ApdComPort1, [this](std::span<const std::uint8_t> block) {
        receiveBlock(receiver, block, [this](const RxReport& report) { showReport(report); });
    });
}

void TForm4::showReport(const RxReport& report) {
    if (report.idText)
        showFromStart(*ui->Edit1, fromUtf8(*report.idText));
    if (report.codeText)
        showFromStart(*ui->Edit2, fromUtf8(*report.codeText));
    if (report.errorText)
        showFromStart(*ui->Edit3, fromUtf8(*report.errorText));
    if (report.readResult) {
        ui->StringGrid1->setCellsTogether([&] {
            for (const RegisterCell& cell : report.readResult->cells) {
                ui->StringGrid1->setCells(colReadDec, cell.row, fromUtf8(cell.decimal));
                ui->StringGrid1->setCells(colReadHex, cell.row, fromUtf8(cell.hex));
                if (cell.toWriteColumn)
                    ui->StringGrid1->setCells(colWrite, cell.row, fromUtf8(cell.decimal));
            }
        });
        setShapeColor(1, report.readResult->diBits, lime, gray);
        setShapeColor(5, report.readResult->doBits, lime, gray);
        setCheckList(report.readResult->doBits);
    }
    if (report.echoText)
        showFromStart(*ui->Edit6, fromUtf8(*report.echoText));
}

// ---- reading ----------------------------------------------------------------

std::int32_t TForm4::unitId() const {
    return strToIntDef(toUtf8(ui->Edit7->text()), 1);
}

std::int32_t TForm4::addressFieldValue(std::int32_t def) const {
    const QString text = ui->Edit4->text();
    return strToIntDef(toUtf8(ui->CheckBox1->isChecked() ? u'$' + text : text), def);
}

void TForm4::showInvalidAddress() {
    showFromStart(*ui->Edit3, QString::fromUtf8(invalidAddressText));
}

bool TForm4::takeUnitAndAddress(std::int32_t& id, std::int32_t& address) {
    clearEdits();
    id = unitId();
    address = addressFieldValue(-1);
    if (address >= 0)
        return true;
    showInvalidAddress();
    return false;
}

void TForm4::BitBtn8Click() {
    std::int32_t id = 0, address = 0;
    if (!takeUnitAndAddress(id, address))
        return;
    ui->StringGrid1->setCellsTogether([this] {
        for (int row = 1; row <= readQuantity; ++row)
            for (int col : {colReadDec, colReadHex, colWrite})
                ui->StringGrid1->setCells(col, row, QString());
    });
    buildReadRequest(txbuf, id, address);
    if (sendTxbuf()) {
        readAdr = static_cast<std::uint16_t>(address & 0xFFFF);
        readId = static_cast<std::uint8_t>(id & 0xFF);
    }
}

void TForm4::UpDown1Click(TUpDown::Button) {
    BitBtn8Click();
}

void TForm4::CheckBox1Click() {
    const QString text = ui->Edit4->text();
    if (ui->CheckBox1->isChecked()) {
        const std::int32_t value = strToIntDef(toUtf8(text), -1);
        if (value < 0)
            showInvalidAddress();
        else
            ui->Edit4->setText(fromUtf8(intToHex(static_cast<std::uint32_t>(value), 4)));
    } else {
        const std::int32_t value = strToIntDef(toUtf8(u'$' + text), -1);
        if (value < 0)
            showInvalidAddress();
        else
            ui->Edit4->setText(fromUtf8(intToStr(value)));
    }
}

// ---- writing ----------------------------------------------------------------

void TForm4::enableTimer1() {
    // Enabling a running timer keeps its interval going: a burst of writes
    // gets one refresh, an interval after the first.
    if (!Timer1->isActive())
        Timer1->start();
}

void TForm4::sendMbFunc06H(std::int32_t idx, std::uint16_t val) {
    std::int32_t id = 0, address = 0;
    if (!takeUnitAndAddress(id, address))
        return;
    buildWriteRequest(txbuf, id, address, idx, val);
    if (sendTxbuf()) {
        cmdMode = writeRequested;
        enableTimer1();
    }
}

void TForm4::CheckListBox1Click() {
    unsigned val = 0;
    for (int i = 0; i < 4; ++i)
        if (ui->CheckListBox1->Checked(i))
            val += bitMask(i);
    ui->StringGrid1->setCells(colWrite, rowDo, fromUtf8(intToStr(val)));
    sendMbFunc06H(doOffset, static_cast<std::uint16_t>(val));
}

void TForm4::BitBtn1Click(QObject* Sender) {
    const QString name = Sender->objectName();
    const int k = name.isEmpty() ? 0 : strToIntDef(toUtf8(name.right(1)), 0);
    if (k == 0)
        return;
    const auto writeValue = [this](int row) {
        return strToIntDef(toUtf8(ui->StringGrid1->Cells(colWrite, row)), -1);
    };
    const auto limited = [](std::int32_t value) {
        return static_cast<std::uint16_t>(std::min(value, pwmMaximum));
    };
    const std::int32_t v = writeValue(k + 1);
    if (v < 0)
        return;
    sendMbFunc06H(k, limited(v));
    if (k == pwmButtonIndex) {
        const std::int32_t w = writeValue(rowPwm11);
        if (w >= 0) {
            QThread::msleep(pwmPause);
            sendMbFunc06H(pwm11Offset, limited(w));
        }
    }
    cmdMode = writeRequested;
    enableTimer1();
}

void TForm4::StringGrid1KeyPress(QChar key, bool* handled) {
    if (key != QChar(13))
        return;
    *handled = true;
    const TStringGrid* grid = ui->StringGrid1;
    if (isPwmCell(grid->Col(), grid->Row()) && !grid->Cells(grid->Col(), grid->Row()).isEmpty())
        BitBtn1Click(ui->BitBtn2);
}

void TForm4::Timer1Timer() {
    if (cmdMode != writeRequested)
        return;
    Timer1->stop();
    BitBtn8Click();
}
