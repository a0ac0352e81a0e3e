// The window on real Windows COM ports, under wine, as on a Windows machine.
// scripts/test-windows maps COM7 to the simulated slave's pseudo-terminal
// (its log, MM_SIM_LOG, shows each request and its answer), COM8 to the
// emulated board's, running the firmware built for 1200 baud, so that its
// answer leaves a character at a time over 190 ms (the window opens that port
// at 1200 baud: the board's line carries bytes only between matching rates),
// and COM9 to a second simulated slave that it stops when the test makes the
// file MM_COM9_STOP names. A stand-in for the modem lines a pseudo-terminal
// lacks (scripts/wine-prefix) lets wine wait for received bytes there as on a
// serial port.

#include "protocol/ModbusFrames.h"
#include "serial/TApdComPort.h"
#include "tests/fixtures/ErrorBoxWatcher.h"
#include "tests/fixtures/FormInFolder.h"
#include "tests/fixtures/HexBytes.h"
#include "tests/fixtures/WindowControl.h"
#include "text/TextConvert.h"
#include "ui/TCheckListBox.h"
#include "ui/TShape.h"
#include "ui/TStringGrid.h"
#include "ui/Unit4.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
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

struct Exchange {
    std::string request, answer;
    bool operator==(const Exchange&) const = default;
};

// What the slave has logged so far, one "request -> answer" line each.
std::vector<Exchange> loggedExchanges() {
    QFile log(qEnvironmentVariable("MM_SIM_LOG"));
    std::vector<Exchange> exchanges;
    if (!log.open(QIODevice::ReadOnly))
        return exchanges;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const qsizetype arrow = line.indexOf(" -> ");
        if (arrow > 0)
            exchanges.push_back({line.left(arrow).trimmed().toStdString(),
                                 line.mid(arrow + 4).trimmed().toStdString()});
    }
    return exchanges;
}

std::vector<std::string> requestsOf(const std::vector<Exchange>& exchanges) {
    std::vector<std::string> requests;
    for (const Exchange& exchange : exchanges)
        requests.push_back(exchange.request);
    return requests;
}

// The nine register values of a read's answer.
std::vector<std::uint16_t> registersOf(const std::string& answer) {
    const Bytes bytes = fromHex(answer);
    std::vector<std::uint16_t> values;
    for (std::size_t at = 3; at + 1 < bytes.size() - 2; at += 2)
        values.push_back(static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]));
    return values;
}

void clickItem(TCheckListBox* list, int i) {
    const QRect rect = list->visualItemRect(list->item(i));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, {rect.left() + 7, rect.center().y()});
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

// The window with its settings file naming port, at 38400 baud, 8 data
// bits, no parity and 2 stop bits (a pseudo-terminal keeps the speed and the
// stop bits it is given, and always has 8 data bits and no parity).
class WindowOnPort : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<TForm4> form;

    void openWindowOn(int port, int baud = 38400) {
        form = formIn(dir, QStringLiteral("[Com]\r\nPortNo=%1\r\nBaud=%2\r\nDataBits=8\r\n"
                                          "Parity=0\r\nStopBits=2\r\n"
                                          "[Modbus]\r\nIDNUM=1\r\nHEX=0\r\nADRDEC=0\r\n")
                               .arg(port)
                               .arg(baud)
                               .toUtf8());
        form->show();
    }

    template <typename W = QLineEdit> W* control(const char* name) {
        return ::control<W>(*form, name);
    }
    void click(const char* button) {
        QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
    }
    TStringGrid* grid() { return control<TStringGrid>("StringGrid1"); }
    std::string text(const char* name) { return control(name)->text().toStdString(); }
    bool lampLit(int n) {
        return control<TShape>(qPrintable(QString("Shape%1").arg(n)))->brushColor() == TForm4::lime;
    }
    bool waitForAnswer(const std::string& answer) {
        return QTest::qWaitFor([&] { return text("Edit6") == answer; }, 3000);
    }

    // The table, the lamps and the DO check list show these register values.
    void expectShown(const std::vector<std::uint16_t>& values) {
        ASSERT_EQ(values.size(), 9u);
        for (int row = 1; row <= 9; ++row) {
            const std::uint16_t value = values[std::size_t(row - 1)];
            EXPECT_EQ(grid()->Cells(2, row).toStdString(), std::to_string(value)) << "row " << row;
            EXPECT_EQ(grid()->Cells(3, row).toStdString(), intToHex(value, 4)) << "row " << row;
        }
        auto* list = control<TCheckListBox>("CheckListBox1");
        for (int bit = 0; bit < 4; ++bit) {
            EXPECT_EQ(lampLit(1 + bit), bool(values[0] >> bit & 1)) << "DI bit " << bit;
            EXPECT_EQ(lampLit(5 + bit), bool(values[1] >> bit & 1)) << "DO bit " << bit;
            EXPECT_EQ(list->Checked(bit), bool(values[1] >> bit & 1)) << "DO item " << bit;
        }
    }
};

// The window on COM7, the simulated slave.
class Com7Test : public WindowOnPort {
protected:
    std::size_t logged = 0;

    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("MM_SIM_LOG")) << "the slave's log is not named";
        logged = loggedExchanges().size();
        openWindowOn(7);
    }

    // What the slave served since the last call, once count exchanges are
    // there (and nothing more comes) or two seconds have passed.
    std::vector<Exchange> newExchanges(std::size_t count) {
        std::vector<Exchange> all;
        const bool arrived = QTest::qWaitFor(
            [&] {
                all = loggedExchanges();
                return all.size() >= logged + count;
            },
            2000);
        if (arrived)
            QTest::qWait(150); // and nothing more comes
        all = loggedExchanges();
        std::vector<Exchange> fresh(all.begin() + std::ptrdiff_t(std::min(logged, all.size())),
                                    all.end());
        logged = all.size();
        return fresh;
    }
    std::vector<std::string> newRequests(std::size_t count) {
        return requestsOf(newExchanges(count));
    }
    // A read, and the answer the slave logged for it, once the window shows it.
    std::string readAnswered() {
        click("BitBtn8");
        const std::vector<Exchange> served = newExchanges(1);
        EXPECT_EQ(requestsOf(served), std::vector<std::string>{readRequest(1, 0)});
        if (served.size() != 1)
            return {};
        EXPECT_TRUE(waitForAnswer(served[0].answer)) << "the window shows " << text("Edit6");
        return served[0].answer;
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

TEST_F(Com7Test, ReadFillsTheTableFromTheSlavesAnswer) {
    const std::string answer = readAnswered();
    ASSERT_EQ(answer.size(), std::size_t(readAnswerHexDigits)) << answer;
    EXPECT_EQ(text("Edit5"), readRequest(1, 0));
    EXPECT_EQ(text("Edit1"), "1");
    EXPECT_EQ(text("Edit2"), "03");
    EXPECT_EQ(text("Edit3"), "");
    expectShown(registersOf(answer));
}

TEST_F(Com7Test, WritesShowTheirRefreshRead) {
    const std::vector<std::uint16_t> before = registersOf(readAnswered());
    ASSERT_EQ(before.size(), 9u);

    // DO through the check list: bit 0 turned over, then the refresh read.
    const std::uint16_t outputs = before[1] ^ 1;
    clickItem(control<TCheckListBox>("CheckListBox1"), 0);
    std::vector<Exchange> served = newExchanges(2);
    ASSERT_EQ(requestsOf(served),
              (std::vector<std::string>{writeRequest(1, 0, 1, outputs), readRequest(1, 0)}));
    EXPECT_EQ(served[0].answer, served[0].request) << "a write is answered with its echo";
    ASSERT_TRUE(waitForAnswer(served[1].answer)) << "the window shows " << text("Edit6");
    EXPECT_EQ(registersOf(served[1].answer)[1], outputs);
    expectShown(registersOf(served[1].answer));

    // Both PWM values through the button, then the refresh read.
    grid()->setCells(4, 3, "200");
    grid()->setCells(4, 4, "17");
    click("BitBtn2");
    served = newExchanges(3);
    ASSERT_EQ(requestsOf(served),
              (std::vector<std::string>{writeRequest(1, 0, 2, 200), writeRequest(1, 0, 3, 17),
                                        readRequest(1, 0)}));
    ASSERT_TRUE(waitForAnswer(served[2].answer)) << "the window shows " << text("Edit6");
    const std::vector<std::uint16_t> after = registersOf(served[2].answer);
    EXPECT_EQ(after[2], 200);
    EXPECT_EQ(after[3], 17);
    expectShown(after);
}

TEST_F(Com7Test, ExceptionAnswerShowsItsText) {
    readAnswered();
    const std::string table = grid()->Cells(2, 5).toStdString();
    control("Edit4")->setText("1"); // nine registers from 1 run past the block
    click("BitBtn8");
    const std::vector<Exchange> served = newExchanges(1);
    ASSERT_EQ(requestsOf(served), std::vector<std::string>{readRequest(1, 1)});
    EXPECT_EQ(served[0].answer.substr(0, 6), "018302");
    ASSERT_TRUE(waitForAnswer(served[0].answer)) << "the window shows " << text("Edit6");
    EXPECT_EQ(text("Edit2"), "83");
    EXPECT_EQ(text("Edit3"), "指定されたデータアドレスは、スレーブには存在しない");
    EXPECT_EQ(grid()->Cells(2, 5).toStdString(), "") << "the read emptied the table: " << table;
}

// The window on COM8, the emulated board at 1200 baud: its answer comes a
// character at a time, in several notifications of waiting bytes (at 19200
// baud wine hands the 12 ms of an answer over in one).
class Com8Test : public WindowOnPort {
protected:
    struct Seen {
        int waiting;
        std::string id, answer;
    };
    std::vector<Seen> seen; // after each notification, once the window took it

    void SetUp() override {
        openWindowOn(8, 1200);
        QObject::connect(form->ApdComPort1.get(), &TApdComPort::OnTriggerAvail, form.get(),
                         [this](int waiting) {
                             seen.push_back({waiting, text("Edit1"), text("Edit6")});
                         });
    }
};

TEST_F(Com8Test, AnAnswerInPiecesIsShownAsItArrives) {
    click("BitBtn8");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("Edit6").size() == readAnswerHexDigits; }, 5000))
        << "the window shows " << text("Edit6");
    ASSERT_GE(seen.size(), 2u) << "the answer came in one piece";
    EXPECT_EQ(seen.front().id, "1") << "the first byte shows at once";
    EXPECT_EQ(seen.front().answer, "") << "before the frame is whole";
    EXPECT_EQ(seen.back().answer, text("Edit6"));
    int bytes = 0;
    for (const Seen& step : seen)
        bytes += step.waiting;
    EXPECT_EQ(bytes, int(readAnswerLength));
    EXPECT_EQ(text("Edit2"), "03");
    EXPECT_EQ(text("Edit3"), "");
    const std::vector<std::uint16_t> values = registersOf(text("Edit6"));
    EXPECT_EQ(values[0], 10) << "the board's inputs are held at 10";
    expectShown(values);
}

// The window on COM9, a simulated slave that goes away when asked.
class Com9Test : public WindowOnPort {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("MM_COM9_STOP"));
        openWindowOn(9);
    }
    void stopTheSlave() {
        QFile request(qEnvironmentVariable("MM_COM9_STOP"));
        ASSERT_TRUE(request.open(QIODevice::WriteOnly));
    }
};

TEST_F(Com9Test, DeviceGoneGivesTheBoxOnceAndTheNextReadIsSilent) {
    ErrorBoxWatcher errors;
    click("BitBtn8");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("Edit6").size() == readAnswerHexDigits; }, 3000))
        << "the window shows " << text("Edit6");

    stopTheSlave();
    // Wine's wait for received bytes does not end when a pseudo-terminal
    // hangs up; the request written next fails, as on a pulled adapter.
    QTest::qWait(500);
    if (form->ApdComPort1->Open())
        click("BitBtn8");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->ApdComPort1->Open(); }, 3000));
    QTest::qWait(300);
    const std::vector<QMessageBox*> boxes = lostDeviceBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text().toStdString(),
              "COM9 (\\\\.\\COM9) was disconnected and has been closed.")
        << boxes[0]->text().toStdString();
    closeLostDeviceBoxes();

    click("BitBtn8"); // the device is still gone: silently nothing
    QTest::qWait(300);
    EXPECT_EQ(text("Edit5"), "");
    EXPECT_EQ(closeLostDeviceBoxes(), 0);
    EXPECT_EQ(errors.count, 0) << errors.lastText.toStdString();
}

} // namespace
