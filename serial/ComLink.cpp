/*
 * Lists the ports that are free now, each with its device as tooltip. It copies the choices of
 * five lists onto the port component and sends a request: settings first, then the opening, then
 * the bytes. Sending also echoes the bytes in hex. takeWaitingBytes drains the component's input
 * in blocks and passes each block to a callback. setComPortParams runs before the opening, so a
 * new port or line setting is already in place when the device opens.
 */
#include "ComLink.h"

#include "PortMap.h"
#include "TApdComPort.h"
#include "TextConvert.h"

#include <QComboBox>
#include <QLineEdit>
#include <QThread>
#include <algorithm>
#include <array>
#include <exception>

namespace {

// A block cap, not a limit on what is taken: 1200 waiting bytes reach the callback as 512, 512 and
// 176.
constexpr int receiveBlockSize = 512;
constexpr unsigned long pauseAfterRequestMs = 10;

QString portEntryText(int n) {
    return QStringLiteral("COM") + QString::number(n);
}

bool hasSelection(const QComboBox* list) {
    return list && list->currentIndex() >= 0;
}

// mid(from) skips the first from characters: with from 3 the entry "COM7" leaves "7", with from 0
// "19200" stays whole.
std::int32_t selectedNumber(const QComboBox& list, int from, std::int32_t def) {
    return strToIntDef(list.currentText().mid(from).toStdString(), def);
}

} // namespace

void discoverPorts(TApdComPort& port, QComboBox& portList) {
    // With this off, isPortAvailable also asks whether the device opens now, so ports held by
    // another program are left out of the list.
    port.setShowPortsInUse(false);
    portList.clear();
    // Tries every port number from 1 up to highestMappedPort; the list index of each entry is not
    // its port number.
    for (int n = 1; n <= highestMappedPort; ++n) {
        if (!port.isPortAvailable(n))
            continue;
        portList.addItem(portEntryText(n));
        portList.setItemData(portList.count() - 1, port.deviceFor(n), Qt::ToolTipRole);
    }
    portList.setCurrentIndex(-1); // the saved port is selected afterwards, if it is there
}

void selectPortEntry(QComboBox& portList, int portNo) {
    portList.setCurrentIndex(portList.findText(portEntryText(portNo)));
}

void setComPortParams(TApdComPort& port, const ComPortLists& lists) {
    // A list without a selection leaves that setting as the component has it. Data bits index 0
    // gives 7 and 1 gives 8; parity's index is the Parity value; stop bits index 0 gives 1.
    if (hasSelection(lists.ComboBox1))
        port.setComNumber(selectedNumber(*lists.ComboBox1, 3, 0));
    if (hasSelection(lists.ComboBox2))
        port.setBaud(selectedNumber(*lists.ComboBox2, 0, 19200));
    if (hasSelection(lists.ComboBox3))
        port.setDataBits(lists.ComboBox3->currentIndex() + 7);
    if (hasSelection(lists.ComboBox4))
        port.setParity(lists.ComboBox4->currentIndex());
    if (hasSelection(lists.ComboBox5))
        port.setStopBits(lists.ComboBox5->currentIndex() + 1);
}

bool transmitRequest(TApdComPort& port, const ComPortLists& lists, const TxBuffer& txbuf,
                     MbReceiver& rx, QLineEdit& transmitEcho) {
    setComPortParams(port, lists);
    // The request as built: handlers that run while the opening waits for the
    // port-selection dialog (a refresh tick) may build another one in txbuf.
    std::array<std::uint8_t, requestLength> request;
    std::ranges::copy(requestBytes(txbuf), request.begin());
    try {
        port.setOpen(true);
        rx.rxIndex = 0;
        port.PutBlock(request.data(), int(request.size()));
        QThread::msleep(pauseAfterRequestMs);
        // The copy is echoed, not txbuf, which a handler may have rebuilt during the opening.
        transmitEcho.setText(QString::fromStdString(bytesToHex(request)));
        return true;
    } catch (const std::exception&) {
        // Opening and queueing failures end the request without a message.
        return false;
    }
}

void closePort(TApdComPort& port) {
    // Open() is false for a device marked lost, so this closes only a port that is open and not
    // lost.
    if (port.Open())
        port.setOpen(false);
}

void takeWaitingBytes(TApdComPort& port,
                      const std::function<void(std::span<const std::uint8_t>)>& feed) {
    std::array<std::uint8_t, receiveBlockSize> block;
    for (;;) {
        // Runs until nothing is waiting or a read gives nothing; each pass takes at most one
        // block.
        const int waiting = std::min(port.InBuffUsed(), receiveBlockSize);
        if (waiting <= 0)
            return;
        const int taken = port.GetBlock(block.data(), waiting);
        if (taken <= 0)
            return;
        feed(std::span<const std::uint8_t>(block.data(), std::size_t(taken)));
    }
}
