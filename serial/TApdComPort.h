#pragma once
// The serial port component: numbered ports ("COM" n) over QSerialPort, with
// the properties and operations the window relies on. Setting a property to
// its current value changes nothing; on a closed port a value is kept for the
// next opening; on an open port a line setting takes effect at once and a new
// port number reopens on the new port. A device that fails while open (an
// adapter pulled) is closed and reported once through OnDeviceLost; the next
// opening opens it again. The component shows nothing itself: its owner
// supplies the port-selection hook and the report of a lost device.

#include "serial/LineSettings.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class QSerialPort;

class TApdComPort : public QObject {
    Q_OBJECT
public:
    // portFolder: where links named comN give a port number a device (the
    // port map); its owner says which folder that is.
    explicit TApdComPort(QString portFolder, QObject* parent = nullptr);
    ~TApdComPort() override; // closes the port

    int ComNumber() const { return comNumber; }
    void setComNumber(int n);
    std::int32_t Baud() const { return baud; }
    void setBaud(std::int32_t value);
    int DataBits() const { return dataBits; }
    void setDataBits(int value); // 7 or 8
    int Parity() const { return parity; }
    void setParity(int value); // a Parity of RtuLine.h: 0 none .. 4 space
    int StopBits() const { return stopBits; }
    void setStopBits(int value); // 1 or 2
    // Values outside those ranges (or a baud rate below 1) raise std::out_of_range.

    bool Open() const;
    // true: opens if closed (exclusive, DTR and RTS on, no flow control),
    // raising std::runtime_error with the component's error text on failure;
    // false: discards what is not yet sent or taken, then closes.
    void setOpen(bool open);

    // Queues count bytes (copied) and starts sending them at once; raises
    // std::runtime_error when the port is not open.
    void PutBlock(const std::uint8_t* data, int count);
    // Takes up to count received bytes into buffer; returns how many.
    int GetBlock(std::uint8_t* buffer, int count);
    // Received bytes not yet taken.
    int InBuffUsed() const;
    // Whether the device holds received bytes not yet notified: they come
    // with the next notification.
    bool deviceHoldsInput() const;

    // Whether the port-availability test also counts ports held by others.
    bool ShowPortsInUse() const { return showPortsInUse; }
    void setShowPortsInUse(bool on) { showPortsInUse = on; }
    // The port-availability test: true when port n can be opened now (with
    // ShowPortsInUse off, a port held by another program is not available).
    bool isPortAvailable(int n) const;

    // The device path that port number n stands for.
    QString deviceFor(int n) const;

    // Asked for a port number when opening with ComNumber 0; returns the chosen
    // number or 0 when cancelled; without a hook the opening fails as a cancel
    // does. An opening attempted while it is being asked fails the same way.
    std::function<int()> selectPort;

signals:
    // Received bytes are waiting (count >= 1); on the thread of the component.
    void OnTriggerAvail(int count);
    // The open device failed and has been closed; text says which, and that it
    // was disconnected or else why it failed.
    // Emitted once per failure, from the event loop.
    void OnDeviceLost(const QString& text);

private:
    void openPort();
    void openDevice();
    void closeDevice();
    void applyLineSettings();
    template <typename Apply>
    void changeLineSetting(int& setting, int value, int lowest, int highest, const char* name,
                           Apply&& apply);
    void deliverWaitingBytes();
    void noticeError(int error);
    // What was seen of a failing device while its handle was still open.
    struct LostDevice {
        QString device;       // the path it was opened by
        QString failed;       // the report when the device is still there
        QString disconnected; // the report when it has gone away
        bool hungUp;          // the line itself says the far end went away
    };
    void reportLostDevice(unsigned openingNumber, const LostDevice& lost);

    QString portFolder;
    int comNumber = lineDefault::port;
    std::int32_t baud = lineDefault::baud;
    int dataBits = lineDefault::dataBits;
    int parity = lineDefault::parity;
    int stopBits = lineDefault::stopBits;
    bool showPortsInUse = false;
    std::unique_ptr<QSerialPort> port;
    bool configuring = false;   // errors of setting up the line are not a lost device
    bool deviceLost = false;    // the open device failed; closing and the report follow
    bool selectingPort = false; // the port-selection dialog is showing
    unsigned openingNumber = 0; // counts openings, so a late report closes nothing newer
    QString openedDevice;       // the path of the latest opening (Qt keeps only a short name)
};

// Takes the waiting bytes in blocks of at most 512 until none are left,
// handing each block to feed in arrival order.
void takeWaitingBytes(TApdComPort& port,
                      const std::function<void(std::span<const std::uint8_t>)>& feed);
