#include "serial/TApdComPort.h"

#include "rtu/RtuLine.h"
#include "serial/DeviceGone.h"
#include "serial/DeviceLock.h"
#include "serial/DeviceTuning.h"
#include "serial/PortMap.h"

#include <QDir>
#include <QLoggingCategory>
#include <QScopedValueRollback>
#include <QSerialPort>
#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>

namespace {

// Off unless switched on, e.g. QT_LOGGING_RULES="modbus.serial.*.debug=true":
// for chasing a line fault, the port's life and the raw bytes each way.
Q_LOGGING_CATEGORY(lcSerialPort, "modbus.serial.port", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSerialBytes, "modbus.serial.bytes", QtWarningMsg)

const char* const errorInUse = "ie_Open - device already open";
const char* const errorNoSuchPort = "ie_BadId - Specified comport doesn't exist";
const char* const errorNoPortChosen = "The ComNumber property of the TApdComPort has not been set";

QSerialPort::Parity qtParity(int parity) {
    switch (Parity(parity)) {
    case Parity::odd:
        return QSerialPort::OddParity;
    case Parity::even:
        return QSerialPort::EvenParity;
    case Parity::mark:
        return QSerialPort::MarkParity;
    case Parity::space:
        return QSerialPort::SpaceParity;
    case Parity::none:
        break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits qtStopBits(int stopBits) {
    return stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
}

// A device held by another program (under any name) against one that is not
// there or is not a serial port.
std::runtime_error openingError(QSerialPort::SerialPortError error) {
    const bool inUse = error == QSerialPort::PermissionError || error == QSerialPort::OpenError;
    return std::runtime_error(inUse ? errorInUse : errorNoSuchPort);
}

QByteArray hexOf(const void* data, qint64 count) {
    return QByteArray::fromRawData(static_cast<const char*>(data), count).toHex(' ').toUpper();
}

bool isDeviceFailure(int error) {
    return error == QSerialPort::ReadError || error == QSerialPort::WriteError ||
           error == QSerialPort::ResourceError;
}

void requireRange(int value, int lowest, int highest, const char* what) {
    if (value < lowest || value > highest)
        throw std::out_of_range(std::string(what) + " out of range: " + std::to_string(value));
}

} // namespace

TApdComPort::TApdComPort(QString portFolder, QObject* parent)
    : QObject(parent), portFolder(std::move(portFolder)), port(std::make_unique<QSerialPort>()) {
    connect(port.get(), &QSerialPort::readyRead, this, &TApdComPort::deliverWaitingBytes);
    connect(port.get(), &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { noticeError(error); });
}

TApdComPort::~TApdComPort() {
    port->disconnect(this);
    closeDevice();
}

QString TApdComPort::deviceFor(int n) const {
    return serialDevice::mappedDevice(portFolder, n);
}

void TApdComPort::setComNumber(int n) {
    if (n == comNumber)
        return;
    comNumber = n;
    if (port->isOpen()) {
        closeDevice();
        openPort();
    }
}

void TApdComPort::setBaud(std::int32_t value) {
    changeLineSetting(baud, value, 1, INT_MAX, "Baud", [this] { return port->setBaudRate(baud); });
}

void TApdComPort::setDataBits(int value) {
    changeLineSetting(dataBits, value, 5, 8, "DataBits",
                      [this] { return port->setDataBits(QSerialPort::DataBits(dataBits)); });
}

void TApdComPort::setParity(int value) {
    changeLineSetting(parity, value, 0, highestParity, "Parity",
                      [this] { return port->setParity(qtParity(parity)); });
}

void TApdComPort::setStopBits(int value) {
    changeLineSetting(stopBits, value, 1, 2, "StopBits",
                      [this] { return port->setStopBits(qtStopBits(stopBits)); });
}

// An equal value changes nothing. A closed port keeps the value for its next
// opening; an open one takes it now. A device that keeps its own value instead
// (a pseudo-terminal stays at 8 data bits, no parity; Qt then says
// UnsupportedOperationError) is taken as opening takes it, without an error;
// any other failure is raised.
template <typename Apply>
void TApdComPort::changeLineSetting(int& setting, int value, int lowest, int highest,
                                    const char* name, Apply&& apply) {
    if (value == setting)
        return;
    requireRange(value, lowest, highest, name);
    setting = value;
    if (!port->isOpen())
        return;
    bool applied = false;
    QSerialPort::SerialPortError failure = QSerialPort::NoError;
    QString reason;
    {
        const QScopedValueRollback quiet(configuring, true);
        port->clearError();
        applied = apply();
        failure = port->error();
        reason = port->errorString();
        port->clearError();
    }
    if (!applied && failure != QSerialPort::NoError &&
        failure != QSerialPort::UnsupportedOperationError)
        throw std::runtime_error(reason.toStdString());
}

bool TApdComPort::Open() const {
    return port->isOpen() && !deviceLost;
}

void TApdComPort::setOpen(bool open) {
    if (open && Open())
        return;
    closeDevice(); // also a lost device that is still waiting to be closed
    if (open)
        openPort();
}

void TApdComPort::openPort() {
    if (comNumber == 0) {
        // A tick or notification during the dialog must not stack a second one.
        if (selectingPort)
            throw std::runtime_error(errorNoPortChosen);
        int chosen = 0;
        {
            const QScopedValueRollback asking(selectingPort, true);
            chosen = selectPort ? selectPort() : 0;
        }
        if (chosen == 0)
            throw std::runtime_error(errorNoPortChosen);
        comNumber = chosen;
    }
    openDevice();
}

void TApdComPort::openDevice() {
    const QString path = serialDevice::openableDevicePath(deviceFor(comNumber));
    if (path.isEmpty())
        throw std::runtime_error(errorNoSuchPort);
    port->setPortName(path);
    applyLineSettings();
    bool opened = false;
    QSerialPort::SerialPortError failure = QSerialPort::NoError;
    {
        const QScopedValueRollback quiet(configuring, true);
        opened = port->open(QIODevice::ReadWrite);
        failure = port->error();
        if (opened && !serialDevice::lockForExclusiveUse(qintptr(port->handle()))) {
            port->close(); // another program holds it through its flock
            opened = false;
            failure = QSerialPort::PermissionError;
        }
        if (opened) {
            // Pseudo-terminals refuse the modem-line ioctls but carry data fine.
            port->setDataTerminalReady(true);
            port->setRequestToSend(true);
            serialDevice::askForLowLatency(qintptr(port->handle())); // a HANDLE on Windows
        }
        port->clearError();
    }
    if (!opened) {
        qCDebug(lcSerialPort).noquote().nospace()
            << "COM" << comNumber << " " << path << " does not open: " << failure;
        throw openingError(failure);
    }
    qCDebug(lcSerialPort).noquote().nospace()
        << "COM" << comNumber << " " << path << " open at " << baud << " " << dataBits << "/"
        << parity << "/" << stopBits << " (data bits/parity/stop bits)";
    deviceLost = false;
    openedDevice = path;
    ++openingNumber;
}

void TApdComPort::applyLineSettings() {
    port->setBaudRate(baud);
    port->setDataBits(QSerialPort::DataBits(dataBits));
    port->setParity(qtParity(parity));
    port->setStopBits(qtStopBits(stopBits));
    port->setFlowControl(QSerialPort::NoFlowControl);
}

void TApdComPort::closeDevice() {
    if (!port->isOpen())
        return;
    qCDebug(lcSerialPort).noquote().nospace()
        << "COM" << comNumber << " " << port->portName() << " closed";
    {
        const QScopedValueRollback quiet(configuring, true);
        port->clear(QSerialPort::AllDirections);
        port->close();
        port->clearError();
    }
    deviceLost = false;
}

void TApdComPort::PutBlock(const std::uint8_t* data, int count) {
    if (!Open())
        throw std::runtime_error("The port is not open");
    if (count <= 0)
        return;
    qCDebug(lcSerialBytes).noquote()
        << "COM" + QString::number(comNumber) << "out" << hexOf(data, count);
    port->write(reinterpret_cast<const char*>(data), count);
    port->flush(); // starts sending now, not when the caller returns to the event loop
}

int TApdComPort::GetBlock(std::uint8_t* buffer, int count) {
    if (!port->isOpen() || count <= 0)
        return 0;
    const qint64 taken = port->read(reinterpret_cast<char*>(buffer), count);
    if (taken <= 0)
        return 0;
    qCDebug(lcSerialBytes).noquote()
        << "COM" + QString::number(comNumber) << "in" << hexOf(buffer, taken);
    return int(taken);
}

int TApdComPort::InBuffUsed() const {
    if (!port->isOpen())
        return 0;
    return int(std::min<qint64>(port->bytesAvailable(), INT_MAX));
}

bool TApdComPort::deviceHoldsInput() const {
    return Open() && serialDevice::holdsUnreadInput(qintptr(port->handle()));
}

bool TApdComPort::isPortAvailable(int n) const {
    const QString path = serialDevice::openableDevicePath(deviceFor(n));
    if (path.isEmpty())
        return false;
    if (showPortsInUse)
        return true;
    return serialDevice::deviceOpensNow(path);
}

void TApdComPort::deliverWaitingBytes() {
    const int waiting = InBuffUsed();
    if (waiting > 0 && !deviceLost)
        emit OnTriggerAvail(waiting);
}

// A lost device makes Qt repeat its error as fast as it can. The first one
// marks the device lost; the closing runs from the event loop, outside Qt's
// notifier that is raising the error.
void TApdComPort::noticeError(int error) {
    if (configuring || deviceLost || !port->isOpen() || !isDeviceFailure(error))
        return;
    deviceLost = true;
    const QString com = QStringLiteral("COM") + QString::number(comNumber);
    const LostDevice lost{
        openedDevice,
        QStringLiteral("%1 (%2) failed and has been closed.\n%3")
            .arg(com, port->portName(), port->errorString()),
        QStringLiteral("%1 (%2) was disconnected and has been closed.").arg(com, openedDevice),
        serialDevice::lineHasHungUp(qintptr(port->handle()))};
    qCDebug(lcSerialPort).noquote() << "lost:" << lost.failed << (lost.hungUp ? "(hung up)" : "");
    QMetaObject::invokeMethod(
        this, [this, opening = openingNumber, lost] { reportLostDevice(opening, lost); },
        Qt::QueuedConnection);
}

// The device counts as gone when its line hung up, or when after a failure it
// is no longer there once closed; that can only be checked once this program
// has let go of it. (A pulled adapter on Windows fails with a resource error,
// a pseudo-terminal under wine with a write error.)
void TApdComPort::reportLostDevice(unsigned opening, const LostDevice& lost) {
    bool gone = lost.hungUp;
    if (opening == openingNumber && deviceLost) {
        closeDevice();
        gone = gone || serialDevice::deviceHasGone(lost.device);
    }
    emit OnDeviceLost(gone ? lost.disconnected : lost.failed);
}

void takeWaitingBytes(TApdComPort& port,
                      const std::function<void(std::span<const std::uint8_t>)>& feed) {
    constexpr int receiveBlockSize = 512;
    std::array<std::uint8_t, receiveBlockSize> block;
    for (;;) {
        const int waiting = std::min(port.InBuffUsed(), receiveBlockSize);
        if (waiting <= 0)
            return;
        const int taken = port.GetBlock(block.data(), waiting);
        if (taken <= 0)
            return;
        feed(std::span<const std::uint8_t>(block.data(), std::size_t(taken)));
    }
}
