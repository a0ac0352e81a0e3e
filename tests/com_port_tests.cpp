// The window on a real Windows COM port, under wine: COM7 is the simulated
// slave's pseudo-terminal (scripts/test-windows maps it), and the slave's log
// (MM_SIM_LOG) shows each request it was sent. Wine passes written bytes on,
// but never tells QSerialPort of received ones, so these tests end where a
// request reaches the slave; answers are seen on a real Windows machine only.

#include "FormInFolder.h"
#include "ModbusFrames.h"
#include "TApdComPort.h"
#include "TStringGrid.h"
#include "TextConvert.h"
#include "Unit4.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

std::string readRequest(int unit, int address) {
    TxBuffer txbuf{};
    buildReadRequest(txbuf, unit, address);
    return bytesToHex(requestBytes(txbuf));
}

std::string writeRequest(int unit, int address, int offset, std::uint16_t value) {
    TxBuffer txbuf{};
    buildWriteRequest(txbuf, unit, address, offset, value);
    return bytesToHex(requestBytes(txbuf));
}

// The requests the slave has logged so far ("request -> answer" lines).
std::vector<std::string> loggedRequests() {
    QFile log(qEnvironmentVariable("MM_SIM_LOG"));
    std::vector<std::string> requests;
    if (!log.open(QIODevice::ReadOnly))
        return requests;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const qsizetype arrow = line.indexOf(" -> ");
        if (arrow > 0)
            requests.push_back(line.left(arrow).trimmed().toStdString());
    }
    return requests;
}

// The line state Windows keeps for the window's open port: its port is the
// one communications device among this process's handles, as the component
// does not hand its own out.
std::optional<DCB> openPortLineState() {
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        const auto handle = reinterpret_cast<HANDLE>(value);
        DCB line{};
        line.DCBlength = sizeof line;
        if (GetFileType(handle) == FILE_TYPE_CHAR && GetCommState(handle, &line))
            return line;
    }
    return std::nullopt;
}

// The window with its settings file naming COM7 at 38400 baud, 8 data bits,
// no parity and 2 stop bits (a pseudo-terminal keeps the speed and the stop
// bits it is given, and always has 8 data bits and no parity).
class Com7Test : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<TForm4> form;
    std::size_t logged = 0;

    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("MM_SIM_LOG")) << "the slave's log is not named";
        logged = loggedRequests().size();
        form = formIn(dir,
                      "[Com]\r\nPortNo=7\r\nBaud=38400\r\nDataBits=8\r\nParity=0\r\nStopBits=2\r\n"
                      "[Modbus]\r\nIDNUM=1\r\nHEX=0\r\nADRDEC=0\r\n");
    }

    template <typename W> W* control(const char* name) {
        W* widget = form->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void click(const char* button) {
        QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
    }
    TStringGrid* grid() { return control<TStringGrid>("StringGrid1"); }

    // The requests the slave received since the last call, once count of
    // them are there or two seconds have passed.
    std::vector<std::string> newRequests(std::size_t count) {
        std::vector<std::string> all;
        const bool arrived = QTest::qWaitFor(
            [&] {
                all = loggedRequests();
                return all.size() >= logged + count;
            },
            2000);
        if (arrived)
            QTest::qWait(150); // and nothing more comes
        all = loggedRequests();
        std::vector<std::string> fresh(all.begin() + std::ptrdiff_t(std::min(logged, all.size())),
                                       all.end());
        logged = all.size();
        return fresh;
    }
};

TEST_F(Com7Test, PortListShowsCom7AndItOpensWithTheWindowsLineSettings) {
    auto* ports = control<QComboBox>("ComboBox1");
    ASSERT_NE(ports->findText("COM7"), -1);
    EXPECT_EQ(ports->currentText(), "COM7");
    EXPECT_EQ(ports->itemData(ports->currentIndex(), Qt::ToolTipRole).toString(), "\\\\.\\COM7");
    EXPECT_EQ(control<QComboBox>("ComboBox2")->currentText(), "38400");
    EXPECT_EQ(control<QComboBox>("ComboBox5")->currentText(), "2");
    EXPECT_FALSE(openPortLineState()) << "no port is open before the first request";

    click("BitBtn8");
    ASSERT_TRUE(form->ApdComPort1->Open());
    EXPECT_EQ(form->ApdComPort1->ComNumber(), 7);
    const std::optional<DCB> line = openPortLineState();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->BaudRate, 38400u);
    EXPECT_EQ(line->ByteSize, 8);
    EXPECT_EQ(line->Parity, NOPARITY);
    EXPECT_EQ(line->StopBits, TWOSTOPBITS);
    EXPECT_FALSE(line->fOutxCtsFlow || line->fOutX || line->fInX) << "no flow control";
}

TEST_F(Com7Test, ReadAndWriteRequestsReachTheSlaveExactly) {
    click("BitBtn8");
    EXPECT_EQ(newRequests(1), std::vector<std::string>{readRequest(1, 0)});
    EXPECT_EQ(readRequest(1, 0), "01030000000985CC");

    grid()->setCells(4, 2, "9");
    click("BitBtn1"); // DO: the write, then the refresh read
    EXPECT_EQ(newRequests(2),
              (std::vector<std::string>{writeRequest(1, 0, 1, 9), readRequest(1, 0)}));

    grid()->setCells(4, 3, "200");
    grid()->setCells(4, 4, "17");
    click("BitBtn2"); // PWM: both writes, then the refresh read
    EXPECT_EQ(newRequests(3),
              (std::vector<std::string>{writeRequest(1, 0, 2, 200), writeRequest(1, 0, 3, 17),
                                        readRequest(1, 0)}));
}

} // namespace
