#include "SerialSteps.h"

#include "PortMap.h"
#include "SelectPortDialog.h"
#include "TApdComPort.h"
#include "TextConvert.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <array>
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
    if (const auto n = selectedValue(*lists.ComboBox1, lineDefault::port))
        port.setComNumber(*n);
    if (const auto baud = selectedValue(*lists.ComboBox2, lineDefault::baud))
        port.setBaud(*baud);
    if (const auto bits = selectedValue(*lists.ComboBox3, lineDefault::dataBits))
        port.setDataBits(*bits);
    if (const auto parity = selectedValue(*lists.ComboBox4, lineDefault::parity))
        port.setParity(*parity);
    if (const auto bits = selectedValue(*lists.ComboBox5, lineDefault::stopBits))
        port.setStopBits(*bits);
}

std::optional<SentRequest> transmitRequest(TApdComPort& port, const ComPortLists& lists,
                                           const TxBuffer& txbuf, MbReceiver& rx) {
    setComPortParams(port, lists);
    // The request as built: handlers that run while the opening waits for the
    // port-selection dialog (a refresh tick) may build another one in txbuf.
    SentRequest request;
    std::ranges::copy(requestBytes(txbuf), request.begin());
    try {
        port.setOpen(true);
        resetForRequest(rx);
        port.PutBlock(request.data(), int(request.size()));
        QThread::msleep(pauseAfterRequestMs);
        return request;
    } catch (const std::exception&) {
        // Opening and queueing failures end the request without a message.
        return std::nullopt;
    }
}

QString requestEcho(const SentRequest& request) {
    return QString::fromStdString(bytesToHex(request));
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
