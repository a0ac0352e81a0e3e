#include "ui/SerialSteps.h"

#include "rtu/RtuLine.h"
#include "serial/TApdComPort.h"
#include "text/TextConvert.h"
#include "ui/FieldText.h"
#include "ui/SelectPortDialog.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <exception>

namespace {

constexpr unsigned long pauseAfterRequestMs = 10;

} // namespace

void discoverPorts(TApdComPort& port, QComboBox& portList) {
    port.setShowPortsInUse(false);
    portList.clear();
    for (int n = 1; n <= highestPortNumber; ++n) {
        if (!port.isPortAvailable(n))
            continue;
        addPortEntry(portList, n);
        portList.setItemData(portList.count() - 1, port.deviceFor(n), Qt::ToolTipRole);
    }
    portList.setCurrentIndex(-1); // the saved port is selected afterwards, if it is there
}

void setComPortParams(TApdComPort& port, const ComPortLists& lists) {
    const LineSettings line = selectedLineSettings(lists);
    if (line.comNumber)
        port.setComNumber(*line.comNumber);
    if (line.baud)
        port.setBaud(*line.baud);
    if (line.dataBits)
        port.setDataBits(*line.dataBits);
    if (line.parity)
        port.setParity(*line.parity);
    if (line.stopBits)
        port.setStopBits(*line.stopBits);
}

bool transmitRequest(TApdComPort& port, const ComPortLists& lists, const TxBuffer& txbuf,
                     MbReceiver& receiver, QLineEdit& echo) {
    // The bytes as they are now: a handler that runs while the opening waits
    // for the port-selection dialog (a refresh tick) may build another
    // request in txbuf.
    const TxBuffer request = txbuf;
    setComPortParams(port, lists);
    try {
        port.setOpen(true);
        resetForRequest(receiver);
        port.PutBlock(request.data(), requestLength);
        QThread::msleep(pauseAfterRequestMs);
        showFromStart(echo, QString::fromStdString(bytesToHex(requestBytes(request))));
        return true;
    } catch (const std::exception&) {
        // Opening and queueing failures end the request without a message.
        return false;
    }
}

void closePort(TApdComPort& port) {
    if (port.Open())
        port.setOpen(false);
}

namespace {

// One box for every lost device of a component: a later failure while it
// shows updates its text. Never modal, so the event loop and the window go on.
class LostDeviceBox : public QObject {
public:
    explicit LostDeviceBox(TApdComPort& port) : QObject(&port) {
        connect(&port, &TApdComPort::OnDeviceLost, this, &LostDeviceBox::show);
    }
    ~LostDeviceBox() override { delete box; }

private:
    void show(const QString& text) {
        if (box) {
            box->setText(text);
            return;
        }
        box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Serial port"), text,
                              QMessageBox::Ok);
        box->setObjectName(QStringLiteral("TApdComPortErrorBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setAttribute(Qt::WA_QuitOnClose, false); // closing the window still ends the program
        box->setModal(false);
        box->show();
    }

    QPointer<QMessageBox> box;
};

} // namespace

void attachPortDialogs(TApdComPort& port) {
    port.selectPort = [&port] { return choosePortByDialog(port); };
    new LostDeviceBox(port);
}
