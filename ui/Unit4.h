#pragma once
// The one window: serial settings, unit ID and start address, the commands,
// the lamps and DO check list, the echoes and result fields, and the register
// table. It owns all state of the program.

#include "protocol/ModbusFrames.h"
#include "protocol/ModbusReceiver.h"
#include "settings/StoredSettings.h"
#include "ui/TUpDown.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

namespace Ui {
class TForm4;
}
class QKeyEvent;
class TShape;
class QTimer;
class TApdComPort;
struct ComPortLists;

class TForm4 : public QWidget {
    Q_OBJECT
public:
    // Where the settings file and the port folder are; by default beside the
    // executable of a portable copy, in the user's own folder for an
    // installed one (SettingsPlace.h).
    struct Environment {
        QString settingsPath;
        QString portFolder;
    };
    static Environment defaultEnvironment();

    explicit TForm4(const Environment& environment = defaultEnvironment(),
                    QWidget* parent = nullptr);
    ~TForm4() override;

    // State of the program.
    TxBuffer txbuf{};
    MbReceiver receiver;
    std::int32_t cmdMode = 0;
    std::uint8_t readId = 0;
    std::uint16_t readAdr = 0;

    QTimer* Timer1;
    std::unique_ptr<TApdComPort> ApdComPort1;

    static inline const QColor lime{0x00, 0xFF, 0x00};
    static inline const QColor gray{0x80, 0x80, 0x80};

    // Event handlers.
    void FormCreate();
    void FormDestroy();
    void ApdComPort1TriggerAvail(int count);
    void Button1Click();
    void BitBtn8Click();
    void BitBtn1Click(QObject* Sender);
    void CheckBox1Click();
    void CheckListBox1Click();
    void UpDown1Click(TUpDown::Button button);
    // Keys of Edit4 and Edit7; true when the key is swallowed.
    bool Edit4KeyPress(QObject* Sender, QKeyEvent* key);
    void StringGrid1Click();
    void StringGrid1KeyPress(QChar key, bool* handled);
    void Timer1Timer();

    // Helpers.
    void clearEdits();
    void setShapeColor(int idx, unsigned sw, const QColor& coOn, const QColor& coOff);
    void setCheckList(unsigned sw);
    void sendMbFunc06H(std::int32_t idx, std::uint16_t val);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpWindow();
    void setUpControls();
    void connectHandlers();
    template <typename Handler> auto guarded(Handler handler);

    // The loaded values, the start address cut to 16 bits.
    StoredSettings loadSettings();
    void saveSettings();
    void setUpStringGrid(int startAddress);
    // Shape1 to Shape8; nullptr for a number without a lamp of that name.
    TShape* lampNamed(int number) const;
    ComPortLists comPortLists() const;
    void showReport(const RxReport& report);

    std::int32_t unitId() const;
    std::int32_t addressFieldValue(std::int32_t def) const;
    void showInvalidAddress();
    // The first steps of every request: clear the result fields, take the
    // unit ID and the start address; false, with the error shown, for an
    // invalid address.
    bool takeUnitAndAddress(std::int32_t& id, std::int32_t& address);
    void enableTimer1();
    bool sendTxbuf();

    std::unique_ptr<Ui::TForm4> ui;
    std::array<TShape*, 8> lamps{}; // Shape1 to Shape8, where the window has them
    Environment environment;
    bool repaintMayWaitForAnswer = false;
};
