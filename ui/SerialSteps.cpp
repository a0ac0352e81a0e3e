#include "ui/SerialSteps.h"

#include "rtu/RtuLine.h"
#include "serial/TApdComPort.h"
#include "text/TextConvert.h"
#include "ui/SelectPortDialog.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <array>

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

SentRequest outgoingRequest(const TxBuffer& txbuf) {
    SentRequest request;
    std::ranges::copy(requestBytes(txbuf), request.begin());
    return request;
}

std::optional<SentRequest> transmitFromLists(TApdComPort& port, const ComPortLists& lists,
                                             const TxBuffer& txbuf, MbReceiver& receiver) {
    return transmitRequest(port, selectedLineSettings(lists), outgoingRequest(txbuf),
                           [&receiver] { resetForRequest(receiver); });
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
