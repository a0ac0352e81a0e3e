// The serial component and the window's serial steps on real pseudo-terminals,
// with libmodbus as the slave at the far end where a real peer matters.
#include "protocol/ModbusFrames.h"
#include "protocol/ModbusReceiver.h"
#include "serial/TApdComPort.h"
#include "tests/fixtures/ErrorBoxWatcher.h"
#include "tests/fixtures/FlockHolder.h"
#include "tests/fixtures/Frames.h"
#include "tests/fixtures/LibmodbusSlave.h"
#include "tests/fixtures/PtyPair.h"
#include "tests/fixtures/RequestedLineSettings.h"
#include "tests/fixtures/WorkedRead.h"
#include "text/TextConvert.h"
#include "ui/LineSettingLists.h"
#include "ui/SelectPortDialog.h"
#include "ui/SerialSteps.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Polls done while still processing Qt events, so queued notifications and timers keep running
// during the wait. Returns false if done has not turned true within timeoutMs, which is 5 seconds
// by default.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    return QTest::qWaitFor(done, timeoutMs);
}

// The i*7 term alone repeats every 256 bytes, because 256*7 is a multiple of 256. The i/251 term
// adds one for every 251 bytes, so byte 256 is 1 (1792 + 1, truncated) rather than 0, and byte 512
// is 2. A block that is repeated, dropped or shifted by 256 or 512 bytes therefore does not
// compare equal to the bytes sent.
Bytes pattern(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = std::uint8_t(i * 7 + i / 251);
    return bytes;
}

// Whether the component asked the device for a line setting that matches.
bool wasRequested(const PtyPair& pty, const std::function<bool(const termios&)>& matches) {
    // Every request recorded for this device counts, not only the latest one. Callers clear the
    // record with forgetLineSettingRequests just before the step they check, so requests from
    // earlier steps cannot satisfy the match.
    const std::vector<termios> asked = lineSettingRequests(pty.devicePath());
    return std::any_of(asked.begin(), asked.end(), matches);
}

// Returns the text of the exception thrown by setOpen(true), or an empty string when opening
// succeeds. The tests compare this text exactly against the component's error messages, so an
// empty result means success.
std::string openingError(TApdComPort& port) {
    try {
        port.setOpen(true);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// The window's five line-setting lists and transmit echo, on plain widgets.
struct WindowLists {
    QComboBox port, baud, dataBits, parity, stopBits;
    QLineEdit echo;

    // With 19200, 8 data bits, no parity and 1 stop bit chosen here, a fresh WindowLists logs
    // "open at 19200 8/0/1", which the logging test expects.
    WindowLists() {
        fillLineSettingLists(lists()); // the entries as the window has them
        choose("19200", "8", "None", "1");
    }

    // Adds an entry for n only when no entry already carries n as its data, so calling this again
    // for the same number does not create duplicates. selectValue then selects the entry by its
    // data, not by its text.
    void usePort(int n) {
        if (port.findData(n) < 0)
            addPortEntry(port, n);
        selectValue(port, n);
    }

    // On these non-editable lists, setCurrentText selects the entry whose text matches. If no
    // entry matches, the previous selection stays.
    void choose(const QString& b, const QString& d, const QString& p, const QString& s) {
        baud.setCurrentText(b);
        dataBits.setCurrentText(d);
        parity.setCurrentText(p);
        stopBits.setCurrentText(s);
    }

    // The pointers lead into this object, so the returned lists are valid only while this
    // WindowLists lives.
    ComPortLists lists() { return {&port, &baud, &dataBits, &parity, &stopBits}; }

    // The request transmission as the window runs it: the request sent shows in the echo.
    bool transmit(TApdComPort& component, const TxBuffer& txbuf, MbReceiver& rx) {
        // Returns whether the request went out. The tests show it returning false when opening a
        // closed port fails, and letting the opening error propagate when an open port is given a
        // new number.
        return transmitRequest(component, lists(), txbuf, rx, echo);
    }
};

// Takes every notification's bytes the way the window's handler does.
struct Collector {
    // Every byte taken, in the order it arrived; the ordering tests compare this directly with
    // what the far end wrote.
    Bytes bytes;
    // The count argument of each notification, in order; the burst test expects one of these to
    // exceed the largest block handed out.
    std::vector<int> counts;
    // The largest block takeWaitingBytes handed to the callback, which is at most 512 in the burst
    // test.
    std::size_t largestBlock = 0;
    // Used as the connection's context object. It is declared last, so it is destroyed first, and
    // that ends the connection before bytes and counts go away.
    QObject scope;

    explicit Collector(TApdComPort& port) {
        // The lambda captures port by reference, so the Collector must not outlive the port it
        // watches.
        QObject::connect(&port, &TApdComPort::OnTriggerAvail, &scope, [this, &port](int count) {
            counts.push_back(count);
            // Drains everything waiting, which can arrive in several blocks per notification. Each
            // block is appended at the end, so arrival order is kept across notifications.
            takeWaitingBytes(port, [this](std::span<const std::uint8_t> block) {
                largestBlock = std::max(largestBlock, block.size());
                bytes.insert(bytes.end(), block.begin(), block.end());
            });
        });
    }
};

// Port n open on a pseudo-terminal, its notifications collected.
struct OpenLine {
    // Member order matters: pty is created first, then port, and got connects last. On destruction
    // got disconnects first, and the port closes before the pseudo-terminal goes away.
    PtyPair pty;
    TApdComPort port;
    Collector got{port};

    // The port looks up its device through comN links in folder, as the port-map test shows. The
    // link must therefore exist before setComNumber and the opening.
    OpenLine(const fs::path& folder, int n) : port(QString::fromStdString(folder.string())) {
        pty.linkAs(folder, n);
        port.setComNumber(n);
        port.setOpen(true);
    }
};

// Port n on a pseudo-terminal, not yet open, and the window's lists choosing
// it: a line for the window's request transmission.
struct RequestLine {
    // The port stays closed here. The first transmit through w opens it with whatever the lists
    // currently hold.
    PtyPair pty;
    TApdComPort port;
    WindowLists w;

    RequestLine(const fs::path& folder, int n) : port(QString::fromStdString(folder.string())) {
        pty.linkAs(folder, n);
        w.usePort(n);
    }
};

// The receiver fed from the component, keeping what it reports.
struct ReceiverOnPort {
    // Receiver state that the tests inspect and preset, such as rxIndex and the function and error
    // codes.
    MbReceiver rx;
    // Every report, in order, including ones that carry no echo text.
    std::vector<RxReport> reports;
    QObject scope;

    explicit ReceiverOnPort(TApdComPort& port) {
        // The notification count is ignored: the handler always drains whatever is waiting and
        // feeds each block to the receiver.
        QObject::connect(&port, &TApdComPort::OnTriggerAvail, &scope, [this, &port](int) {
            takeWaitingBytes(port, [this](std::span<const std::uint8_t> block) {
                receiveBlock(rx, block, [this](const RxReport& r) { reports.push_back(r); });
            });
        });
    }

    // Searches newest first and returns the latest report that carries echoText; the tests treat
    // such a report as a finished frame. The pointer leads into reports, so it is invalidated by
    // clear() or by a later push_back.
    const RxReport* lastComplete() const {
        for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
            if (it->echoText)
                return &*it;
        }
        return nullptr;
    }
};

// Whether a descriptor of this process still leads to device (a vanished
// pseudo-terminal shows as "/dev/pts/N (deleted)").
bool processHolds(const std::string& device) {
    // Each entry under /proc/self/fd is a symbolic link to whatever the descriptor has open.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        // The error_code overload is used so that a descriptor which closes during the scan, or
        // cannot be read, is skipped instead of throwing.
        const std::string target = fs::read_symlink(entry.path(), failed).string();
        if (!failed && (target == device || target == device + " (deleted)"))
            return true;
    }
    return false;
}

// Returns the first visible SelectPortDialog among the top-level widgets, or nullptr if none is
// showing.
SelectPortDialog* shownSelectPortDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<SelectPortDialog*>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// COM3 held open by another program, COM4 held by another program through a
// link of its own, COM5 free, COM6 a link that leads nowhere.
struct HeldPorts {
    // Members are constructed in declaration order. held and heldByFlock must exist before holder
    // and flockHolder use their device paths, and otherFolder must exist before otherProgram is
    // given its path. COM7 (heldByFlock) is held through flockHolder rather than by an open port.
    PtyPair held, heldByOtherName, free, heldByFlock;
    QSerialPort holder;
    QTemporaryDir otherFolder;
    TApdComPort otherProgram;
    FlockHolder flockHolder{heldByFlock.devicePath()};

    explicit HeldPorts(const fs::path& folder)
        : holder(QString::fromStdString(held.devicePath())), otherProgram(otherFolder.path()) {
        held.linkAs(folder, 3);
        heldByOtherName.linkAs(folder, 4);
        free.linkAs(folder, 5);
        heldByFlock.linkAs(folder, 7);
        // The link exists but its target does not. The opening test expects this to give ie_BadId,
        // and discovery expects to leave it out.
        fs::create_symlink("/nonexistent/ttyX", folder / "com6");
        // The constructor throws when COM3 cannot be held, because the held-port expectations
        // would be meaningless without it.
        if (!holder.open(QIODevice::ReadWrite))
            throw std::runtime_error("cannot hold COM3");
        // The same pseudo-terminal also gets a com8 link in a separate folder, and otherProgram
        // opens it through that link. COM4 in the test folder is therefore busy even though no
        // port has opened that link name.
        heldByOtherName.linkAs(otherFolder.path().toStdString(), 8);
        otherProgram.setComNumber(8);
        otherProgram.setOpen(true);
    }
};

// Each test gets a fresh temporary directory, which is removed when the test ends, so com links
// never carry over between tests.
class SerialLink : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The same directory in two forms: a filesystem path for creating links, and a QString for
    // constructing ports.
    fs::path folder() const { return dir.path().toStdString(); }
    QString portFolder() const { return dir.path(); }
};

} // namespace

// Without a link, numbers 1-16 map to ttyACM0-15, 17-32 to ttyUSB0-15 and 33-64 to ttyS0-31; for
// example, COM17 is 17 - 17 = 0, giving ttyUSB0. Numbers outside 1-64 give an empty path. A link
// in the folder wins over the table, and it wins even when it leads nowhere, as COM7 shows.
TEST_F(SerialLink, PortMapPrefersTheFolderLinkOverTheFixedTable) {
    PtyPair pty;
    pty.linkAs(folder(), 5);
    fs::create_symlink("/nonexistent/ttyX", folder() / "com7");
    const TApdComPort port(portFolder());

    const struct {
        int n;
        QString device;
    } cases[] = {
        {1, "/dev/ttyACM0"},
        {16, "/dev/ttyACM15"},
        {17, "/dev/ttyUSB0"},
        {32, "/dev/ttyUSB15"},
        {33, "/dev/ttyS0"},
        {64, "/dev/ttyS31"},
        {5, QString::fromStdString(pty.devicePath())},
        {7, "/nonexistent/ttyX"},
        {0, ""},
        {-1, ""},
        {65, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port.deviceFor(c.n), c.device) << "COM" << c.n;
}

TEST_F(SerialLink, OpeningAsksTheDriverForLowLatencyAndGoesOnWhereRefused) {
    // The flags the driver reports as its own. A port that turns on low latency is expected to
    // write these back with only ASYNC_LOW_LATENCY added.
    constexpr int driversOwn = ASYNC_SKIP_TEST | ASYNC_AUTO_IRQ;
    const struct {
        const char* title;
        // The second field separates a driver that takes the request (0) from one that refuses it
        // (-1), as the case titles state.
        std::optional<SerialDriverStandIn> driver;
        // The flag words the opening is expected to write. The list is empty when there is no
        // driver or when low latency is already on.
        std::vector<int> requested;
    } cases[] = {
        {"a pseudo-terminal, which has no serial driver", std::nullopt, {}},
        {"a driver that takes it",
         SerialDriverStandIn{driversOwn, 0},
         {driversOwn | ASYNC_LOW_LATENCY}},
        {"a driver that refuses it",
         SerialDriverStandIn{driversOwn, -1},
         {driversOwn | ASYNC_LOW_LATENCY}},
        {"a driver already in low-latency mode",
         SerialDriverStandIn{driversOwn | ASYNC_LOW_LATENCY, 0},
         {}},
    };
    // Each case uses a new port number, and therefore a new link and pseudo-terminal.
    int n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Installed before the opening, because the opening is where the flags are read and
        // written.
        if (c.driver)
            standInForSerialDrivers(*c.driver);
        forgetLineSettingRequests();
        OpenLine line(folder(), n++);
        // Removed right after the opening so that later cases and other tests see no driver.
        removeSerialDriverStandIn();
        EXPECT_TRUE(line.port.Open());
        EXPECT_EQ(driverFlagRequests(line.pty.devicePath()), c.requested);
        // Even when the driver refuses low latency, the opened port must still carry an 8-byte
        // request to the far end.
        const Bytes request = readRequestFrame(1, 0);
        line.port.PutBlock(request.data(), int(request.size()));
        EXPECT_EQ(line.pty.readFarEnd(8, 2s), request);
    }
}

namespace {

// The messages of the serial categories while it lives, as "category: text".
class SerialLogCapture {
public:
    // The captured lines live in a function-local static, because a Qt message handler is a plain
    // function pointer that cannot carry an object.
    SerialLogCapture() { previous = qInstallMessageHandler(&SerialLogCapture::take); }
    ~SerialLogCapture() {
        qInstallMessageHandler(previous);
        // Clearing here means each capture starts empty. A caller must therefore copy captured()
        // before the capture object is destroyed.
        captured().clear();
    }
    static QStringList& captured() {
        static QStringList lines;
        return lines;
    }

private:
    // Messages from other categories are dropped rather than passed to the previous handler, so
    // nothing is printed while a capture is installed.
    static void take(QtMsgType, const QMessageLogContext& context, const QString& text) {
        const QString category = QString::fromUtf8(context.category ? context.category : "");
        if (category.startsWith("modbus.serial."))
            captured() << category + ": " + text;
    }
    QtMessageHandler previous;
};

} // namespace

TEST_F(SerialLink, PortEventsAndRawBytesAreLoggedOnlyWhenSwitchedOn) {
    // The inner block closes the line, and so logs "closed", before the lines are copied.
    const auto exchange = [&](int n) {
        SerialLogCapture log;
        {
            OpenLine line(folder(), n);
            const Bytes request = readRequestFrame(1, workedAddress);
            line.port.PutBlock(request.data(), int(request.size()));
            EXPECT_EQ(line.pty.readFarEnd(8, 2s), request);
            // A three-byte Modbus exception answer, function 0x83 with code 2, so that incoming
            // bytes are logged as well.
            line.pty.writeFarEnd(Bytes{0x01, 0x83, 0x02});
            EXPECT_TRUE(waitFor([&] { return line.got.bytes.size() == 3; }));
        }
        // The return value is copied before the local capture is destroyed and clears the list.
        return SerialLogCapture::captured();
    };

    // With no filter rules, the debug messages of these categories are disabled, so nothing is
    // captured.
    EXPECT_EQ(exchange(1), QStringList()) << "off by default";

    QLoggingCategory::setFilterRules("modbus.serial.*.debug=true");
    const QStringList lines = exchange(2);
    // An empty rule set restores the default filtering for the tests that follow.
    QLoggingCategory::setFilterRules(QString());
    const auto logged = [&](const QString& category, const QString& part) {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
            return line.startsWith(category + ": ") && line.contains(part);
        });
    };
    EXPECT_TRUE(logged("modbus.serial.port", "COM2 /dev/pts/")) << lines.join('\n').toStdString();
    EXPECT_TRUE(logged("modbus.serial.port", "open at 19200 8/0/1"));
    EXPECT_TRUE(logged("modbus.serial.bytes", "COM2 out 01 03 23 8D 00 09 1E 63"));
    EXPECT_TRUE(logged("modbus.serial.bytes", "COM2 in 01 83 02"));
    EXPECT_TRUE(logged("modbus.serial.port", "closed"));
}

TEST_F(SerialLink, TwoRequestsOpenOnceAndCloseThenReopenWithCurrentSettings) {
    RequestLine line(folder(), 3);
    // References into line, so pty, port and w act on the line's own members.
    auto& [pty, port, w] = line;
    MbReceiver rx;
    const TxBuffer txbuf = readRequestBuffer(1, workedAddress);

    ASSERT_TRUE(w.transmit(port, txbuf, rx));
    EXPECT_EQ(w.echo.text(), workedRequest);
    EXPECT_EQ(pty.readFarEnd(8, 2s), requestOf(txbuf));

    // Bytes waiting in the component would be discarded by a reopening.
    const Bytes unread = {0xAA, 0xBB, 0xCC};
    pty.writeFarEnd(unread);
    ASSERT_TRUE(waitFor([&] { return port.InBuffUsed() == 3; }));
    // A nonzero rxIndex before the second request shows that each transmission resets the
    // receiver, even on a port that is already open.
    rx.rxIndex = 5;
    ASSERT_TRUE(w.transmit(port, txbuf, rx));
    EXPECT_EQ(rx.rxIndex, 0);
    // The three unread bytes are still waiting, which shows the second transmission did not reopen
    // the port.
    EXPECT_EQ(port.InBuffUsed(), 3);
    EXPECT_EQ(pty.readFarEnd(8, 2s), requestOf(txbuf));

    closePort(port);
    EXPECT_FALSE(port.Open());
    // Closing discards whatever was waiting in the input buffer.
    EXPECT_EQ(port.InBuffUsed(), 0);
    closePort(port); // closing a closed port is harmless

    // These settings are chosen while the port is closed, so they take effect only at the next
    // opening.
    w.choose("115200", "7", "Even", "2");
    forgetLineSettingRequests();
    ASSERT_TRUE(w.transmit(port, txbuf, rx));
    EXPECT_TRUE(port.Open());
    const termios t = pty.lineSettings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // Data bits and parity are checked through the requests, because a pseudo-terminal keeps 8
    // data bits and no parity.
    EXPECT_TRUE(wasRequested(pty, [](const termios& r) { return (r.c_cflag & CSIZE) == CS7; }));
    EXPECT_TRUE(wasRequested(
        pty, [](const termios& r) { return (r.c_cflag & (PARENB | PARODD)) == PARENB; }));
    EXPECT_EQ(pty.readFarEnd(8, 2s), requestOf(txbuf));
}

TEST_F(SerialLink, LineSettingsReachTheDeviceBeforeAndWhileOpen) {
    const struct {
        QString baud, dataBits, parity, stopBits;
        speed_t speed;
        tcflag_t size;
        tcflag_t parityFlags;
        bool twoStopBits;
    } cases[] = {
        {"115200", "7", "Even", "2", B115200, CS7, PARENB, true},
        {"150", "8", "Odd", "1", B150, CS8, PARENB | PARODD, false},
        {"9600", "8", "Mark", "1", B9600, CS8, PARENB | PARODD | CMSPAR, false},
        {"57600", "7", "Space", "2", B57600, CS7, PARENB | CMSPAR, true},
        {"19200", "8", "None", "1", B19200, CS8, 0, false},
    };
    // The device carries the speed, the stop bits and the kind of parity; the
    // data bits and the parity switch only show in the request, because a
    // pseudo-terminal keeps 8 data bits and no parity.
    const auto expectLine = [](const PtyPair& pty, const auto& c, const char* when) {
        SCOPED_TRACE(when +
                     (" " + c.baud + " " + c.dataBits + c.parity + c.stopBits).toStdString());
        const termios t = pty.lineSettings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        // Within a parity case, PARODD and CMSPAR choose among odd, even, mark and space. For
        // example, Mark expects both bits set, and Space expects CMSPAR alone.
        if (c.parityFlags) { // without parity the kind of parity does not matter
            EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityFlags & (PARODD | CMSPAR));
        }
        EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.twoStopBits);
        // Neither hardware flow control, software flow control nor input parity checking may be
        // turned on, whatever parity is chosen.
        EXPECT_FALSE(t.c_cflag & CRTSCTS);
        EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | INPCK));
        EXPECT_TRUE(wasRequested(pty, [&](const termios& r) {
            return (r.c_cflag & CSIZE) == c.size;
        })) << "data bits";
        EXPECT_TRUE(wasRequested(pty, [&](const termios& r) {
            // With parity, all three bits must equal the case's flags exactly. Without parity, the
            // mask is PARENB alone, so only "parity off" is required.
            const tcflag_t kind = c.parityFlags ? PARENB | PARODD | CMSPAR : PARENB;
            return (r.c_cflag & kind) == c.parityFlags;
        })) << "parity";
    };

    PtyPair pty;
    pty.linkAs(folder(), 4);
    // Each case builds a new port on the same device. The port is destroyed at the end of the
    // iteration, which frees the device for the next case.
    for (const auto& c : cases) {
        TApdComPort port(portFolder());
        WindowLists w;
        w.usePort(4);
        w.choose(c.baud, c.dataBits, c.parity, c.stopBits);
        forgetLineSettingRequests();
        setComPortParams(port, w.lists());
        port.setOpen(true);
        expectLine(pty, c, "set before opening");
    }

    // The same cases on one port that stays open: the settings must reach the device without
    // closing it.
    TApdComPort port(portFolder());
    port.setComNumber(4);
    port.setOpen(true);
    WindowLists w;
    for (const auto& c : cases) {
        w.choose(c.baud, c.dataBits, c.parity, c.stopBits);
        forgetLineSettingRequests();
        setComPortParams(port, w.lists());
        ASSERT_TRUE(port.Open());
        expectLine(pty, c, "set while open");
    }
}

TEST_F(SerialLink, ListSelectionsSetThePropertiesAndNoSelectionLeavesThem) {
    TApdComPort port(portFolder());
    WindowLists w;
    w.usePort(12);
    w.choose("115200", "7", "Space", "2");
    setComPortParams(port, w.lists());
    EXPECT_EQ(port.ComNumber(), 12);
    EXPECT_EQ(port.Baud(), 115200);
    EXPECT_EQ(port.DataBits(), 7);
    // Space maps to 4 in the Parity property; the log test shows None as 0.
    EXPECT_EQ(port.Parity(), 4);
    EXPECT_EQ(port.StopBits(), 2);

    WindowLists none;
    // With no entry selected in any list, setComPortParams must leave each property as it was.
    for (QComboBox* list : {&none.port, &none.baud, &none.dataBits, &none.parity, &none.stopBits})
        list->setCurrentIndex(-1);
    setComPortParams(port, none.lists());
    EXPECT_EQ(port.ComNumber(), 12);
    EXPECT_EQ(port.Baud(), 115200);
    EXPECT_EQ(port.DataBits(), 7);
    EXPECT_EQ(port.Parity(), 4);
    EXPECT_EQ(port.StopBits(), 2);

    // Entry texts that are no number fall back to the stated defaults.
    WindowLists odd;
    odd.port.addItem("COMx");
    odd.baud.addItem("fast");
    odd.baud.setCurrentText("fast");
    setComPortParams(port, odd.lists());
    // An entry without a number gives ComNumber 0, and an unreadable baud rate gives 19200.
    EXPECT_EQ(port.ComNumber(), 0);
    EXPECT_EQ(port.Baud(), 19200);
}

TEST_F(SerialLink, DiscoveryListsFreePortsOnlyAndSelectionFollowsTheSavedNumber) {
    HeldPorts ports(folder());
    PtyPair other;
    other.linkAs(folder(), 9);

    TApdComPort port(portFolder());
    // Set to true first, to check that discovery switches it off again.
    port.setShowPortsInUse(true);
    QComboBox list;
    discoverPorts(port, list);
    EXPECT_FALSE(port.ShowPortsInUse());
    // Discovery fills the list but selects nothing.
    EXPECT_EQ(list.currentIndex(), -1);
    QStringList entries;
    for (int i = 0; i < list.count(); ++i)
        entries << list.itemText(i);
    EXPECT_TRUE(entries.contains("COM5"));
    EXPECT_TRUE(entries.contains("COM9"));
    // Free ports are listed in ascending port number.
    EXPECT_LT(entries.indexOf("COM5"), entries.indexOf("COM9"));
    // COM3 is held by an open port, COM4 by otherProgram through its own link, COM6 leads nowhere
    // and COM7 is held by flockHolder. None of them may be listed.
    EXPECT_FALSE(entries.contains("COM3"));
    EXPECT_FALSE(entries.contains("COM4"));
    EXPECT_FALSE(entries.contains("COM6"));
    EXPECT_FALSE(entries.contains("COM7"));
    // Each entry's tooltip is the path of its device.
    EXPECT_EQ(list.itemData(entries.indexOf("COM5"), Qt::ToolTipRole).toString(),
              QString::fromStdString(ports.free.devicePath()));

    selectValue(list, 9);
    EXPECT_EQ(list.currentText(), "COM9");
    selectValue(list, 3);
    // Selecting a number that has no entry clears the selection instead of keeping the previous
    // one.
    EXPECT_EQ(list.currentIndex(), -1);

    port.setShowPortsInUse(true);
    // With ShowPortsInUse on, ports held by others count as available, but a link without a device
    // still does not.
    EXPECT_TRUE(port.isPortAvailable(3));
    EXPECT_TRUE(port.isPortAvailable(4));
    EXPECT_FALSE(port.isPortAvailable(6));
}

TEST_F(SerialLink, OpeningAHeldOrMissingPortRaisesTheComponentsError) {
    HeldPorts ports(folder());

    const struct {
        int n;
        std::string error;
    } cases[] = {
        {3, "ie_Open - device already open"},
        {4, "ie_Open - device already open"},
        {7, "ie_Open - device already open"},
        {6, "ie_BadId - Specified comport doesn't exist"},
        {99, "ie_BadId - Specified comport doesn't exist"},
        {5, ""},
    };
    for (const auto& c : cases) {
        TApdComPort port(portFolder());
        port.setComNumber(c.n);
        EXPECT_EQ(openingError(port), c.error) << "COM" << c.n;
        EXPECT_EQ(port.Open(), c.error.empty()) << "COM" << c.n;
    }

    // COM64 maps to /dev/ttyS31 through the fixed table, so this check can run only where that
    // device is absent.
    if (!fs::exists("/dev/ttyS31")) { // a fixed-table number without its device
        TApdComPort port(portFolder());
        port.setComNumber(64);
        EXPECT_EQ(openingError(port), "ie_BadId - Specified comport doesn't exist");
    }

    // A new number on an open port: the error goes to the caller, the port stays closed.
    TApdComPort port(portFolder());
    port.setComNumber(5);
    port.setOpen(true);
    WindowLists w;
    w.usePort(3);
    MbReceiver rx;
    try {
        w.transmit(port, readRequestBuffer(1, 0), rx);
        ADD_FAILURE() << "the opening error did not reach the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ie_Open - device already open");
    }
    EXPECT_FALSE(port.Open());
    // The new number is kept even though the opening failed.
    EXPECT_EQ(port.ComNumber(), 3);
    EXPECT_TRUE(w.echo.text().isEmpty());
    // Nothing reached the held device.
    EXPECT_TRUE(ports.held.drainFarEnd(50ms).empty());
}

TEST_F(SerialLink, NewPortNumberOnAnOpenPortMovesToTheNewDevice) {
    PtyPair first, second;
    first.linkAs(folder(), 3);
    second.linkAs(folder(), 5);
    TApdComPort port(portFolder());
    WindowLists w;
    w.usePort(3);
    MbReceiver rx;
    const TxBuffer txbuf = readRequestBuffer(7, 0x0100);

    ASSERT_TRUE(w.transmit(port, txbuf, rx));
    // The second transmission, with a new number, must send only to the second device; the empty
    // drain of the first device confirms that.
    EXPECT_EQ(first.readFarEnd(8, 2s), requestOf(txbuf));
    w.usePort(5);
    ASSERT_TRUE(w.transmit(port, txbuf, rx));
    EXPECT_EQ(second.readFarEnd(8, 2s), requestOf(txbuf));
    EXPECT_TRUE(first.drainFarEnd(50ms).empty());

    // The first device is free again.
    QSerialPort other(QString::fromStdString(first.devicePath()));
    // This opening succeeds only if the component has released the first device.
    EXPECT_TRUE(other.open(QIODevice::ReadWrite));
}

TEST_F(SerialLink, FailedOpeningInTheTransmissionLeavesTheEchoEmptyAndReportsFailure) {
    PtyPair held;
    held.linkAs(folder(), 3);
    QSerialPort holder(QString::fromStdString(held.devicePath()));
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    fs::create_symlink("/nonexistent/ttyX", folder() / "com6");

    for (int n : {3, 6}) {
        TApdComPort port(portFolder());
        WindowLists w;
        w.usePort(n);
        MbReceiver rx;
        rx.rxIndex = 4;
        // Both a held device (3) and a link that leads nowhere (6) make the transmission fail.
        EXPECT_FALSE(w.transmit(port, readRequestBuffer(1, 0), rx)) << n;
        EXPECT_TRUE(w.echo.text().isEmpty()) << n;
        // On failure rxIndex keeps its preset value, whereas a successful transmission resets it
        // to 0.
        EXPECT_EQ(rx.rxIndex, 4) << n;
        EXPECT_FALSE(port.Open()) << n;
    }
    EXPECT_TRUE(held.drainFarEnd(50ms).empty());
}

TEST_F(SerialLink, SmallPiecesArriveWholeAndInOrder) {
    OpenLine line(folder(), 2);
    PtyPair& pty = line.pty;
    Collector& got = line.got;

    const Bytes sent = pattern(700);
    // Piece sizes cycle through 1 to 9, because piece % 9 + 1 runs 1, 2, ... 9, 1. Fifteen full
    // cycles of 45 bytes give 675 bytes, pieces 1 to 6 add 21 more for 696, and the final piece of
    // 7 is cut to the 4 bytes left.
    for (std::size_t at = 0, piece = 1; at < sent.size(); at += piece, piece = piece % 9 + 1) {
        const std::size_t n = std::min(piece, sent.size() - at);
        pty.writeFarEnd(std::span(sent).subspan(at, n));
        // Processing events between writes lets notifications arrive while later pieces are still
        // being written.
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitFor([&] { return got.bytes.size() >= sent.size(); }));
    // A short extra wait lets any late notification land, so surplus or repeated bytes would show
    // in the comparison.
    QTest::qWait(20);
    EXPECT_EQ(got.bytes, sent);
    EXPECT_GT(got.counts.size(), 1u);
    EXPECT_TRUE(std::all_of(got.counts.begin(), got.counts.end(), [](int c) { return c >= 1; }));
}

TEST_F(SerialLink, BurstLargerThanOneBlockIsAllDeliveredInBlocksOf512) {
    OpenLine line(folder(), 2);
    PtyPair& pty = line.pty;
    TApdComPort& port = line.port;
    Collector& got = line.got;

    const Bytes sent = pattern(3000);
    pty.writeFarEnd(sent);
    // All 3000 bytes wait before the first notification, so its count can exceed 512. 3000 bytes
    // are then handed out as five full blocks of 512 and one of 440.
    QThread::msleep(50); // everything waits before the first notification
    ASSERT_TRUE(waitFor([&] { return got.bytes.size() >= sent.size(); }));
    EXPECT_EQ(got.bytes, sent);
    EXPECT_GT(*std::max_element(got.counts.begin(), got.counts.end()), 512);
    EXPECT_EQ(got.largestBlock, 512u);
    // The input buffer is empty once every block has been taken.
    EXPECT_EQ(port.InBuffUsed(), 0);
}

TEST_F(SerialLink, LostDeviceIsReportedOnceClosedAndTheNextRequestOpensAgain) {
    auto first = std::make_unique<PtyPair>();
    first->linkAs(folder(), 2);
    const std::string firstDevice = first->devicePath();
    TApdComPort port(portFolder());
    // The lost-device boxes only appear when the port dialogs are attached.
    attachPortDialogs(port);
    WindowLists w;
    w.usePort(2);
    MbReceiver rx;
    const TxBuffer txbuf = readRequestBuffer(1, workedAddress);
    ASSERT_TRUE(w.transmit(port, txbuf, rx));
    ASSERT_EQ(first->readFarEnd(8, 2s), requestOf(txbuf));

    first->closeFarEnd();
    // Right after the far end closes, the descriptor is still open.
    EXPECT_TRUE(processHolds(firstDevice)); // until the component notices
    ASSERT_TRUE(waitFor([&] { return !lostDeviceBoxes().empty(); }));
    EXPECT_FALSE(port.Open());
    // The component lets go of the device: nothing is left that could keep reporting.
    EXPECT_TRUE(waitFor([&] { return !processHolds(firstDevice); }));
    // The extra wait gives a second report time to show up, if one were going to.
    QTest::qWait(200);
    ASSERT_EQ(lostDeviceBoxes().size(), 1u);
    EXPECT_TRUE(lostDeviceBoxes().front()->text().contains("COM2"));
    EXPECT_FALSE(port.Open());

    // A request while the adapter is out fails quietly, and reports nothing new.
    // (The link is left dangling, as a by-id link is: the freed pseudo-terminal
    // number may already belong to someone else.)
    fs::remove(folder() / "com2");
    // A link that leads nowhere makes the next transmission's opening fail.
    fs::create_symlink("/nonexistent/ttyUSB0", folder() / "com2");
    w.echo.clear();
    EXPECT_FALSE(w.transmit(port, txbuf, rx));
    EXPECT_TRUE(w.echo.text().isEmpty());

    PtyPair second;
    second.linkAs(folder(), 2);
    ASSERT_TRUE(w.transmit(port, txbuf, rx));
    EXPECT_EQ(second.readFarEnd(8, 2s), requestOf(txbuf));
    EXPECT_EQ(w.echo.text(), workedRequest);
    // Reconnecting adds no box, and the earlier box is still the only one.
    EXPECT_EQ(lostDeviceBoxes().size(), 1u);

    lostDeviceBoxes().front()->close();
    // The box is closed and gone before the test ends, so later tests start with none.
    EXPECT_TRUE(waitFor([] { return lostDeviceBoxes().empty(); }));
}

// The device is gone when the line hangs up: the box says so, with the port
// number and the device, instead of the system's text for the failed call.
TEST_F(SerialLink, FarEndGoneIsReportedAsDisconnectedWithTheNumberAndTheDevice) {
    // 64 is also a fixed-table number, but the link in the folder takes precedence over the table.
    OpenLine line(folder(), 64);
    attachPortDialogs(line.port);
    const std::string device = line.pty.devicePath();

    line.pty.closeFarEnd();
    ASSERT_TRUE(waitFor([&] { return !lostDeviceBoxes().empty(); }));
    EXPECT_EQ(lostDeviceBoxes().front()->text().toStdString(),
              "COM64 (" + device + ") was disconnected and has been closed.");
    EXPECT_FALSE(line.port.Open());
    // Closes the box so no box is left for the following tests.
    closeLostDeviceBoxes();
}

namespace {

// Answers the port-selection dialog from inside its event loop: waits until
// ready() holds, then clicks the button named buttonName, choosing port n
// first. Gives up with Cancel after a few seconds so nothing hangs.
class DialogAnswer : public QObject {
public:
    DialogAnswer(
        QString buttonName, int n, std::function<void(SelectPortDialog&)> shown = {},
        std::function<bool()> ready = [] { return true; })
        : buttonName(std::move(buttonName)), n(n), onShown(std::move(shown)),
          ready(std::move(ready)) {
        // Polling by timer works because timers also fire inside the dialog's own event loop while
        // it is modal. Polling starts at construction, before the dialog exists, and look returns
        // until a dialog is visible.
        connect(&poll, &QTimer::timeout, this, [this] { look(); });
        poll.start(10);
    }

    bool sawDialog = false;
    QString title;
    QStringList labels;
    QStringList entries;
    bool gaveUp = false;

private:
    void look() {
        SelectPortDialog* dialog = shownSelectPortDialog();
        if (!dialog)
            return;
        // The dialog's contents are recorded and onShown is run only once, at first sight. The
        // clock for giving up starts there.
        if (!sawDialog) {
            sawDialog = true;
            title = dialog->windowTitle();
            for (QLabel* label : dialog->findChildren<QLabel*>())
                labels << label->text();
            auto* list = dialog->findChild<QListWidget*>("portList");
            for (int i = 0; i < list->count(); ++i)
                entries << list->item(i)->text();
            if (onShown)
                onShown(*dialog);
            started.start();
        }
        QString button = buttonName;
        if (!ready()) {
            // While ready() is false, this returns and retries on the next tick, for up to 5
            // seconds after the dialog first appeared.
            if (started.elapsed() < 5000)
                return;
            gaveUp = true;
            button = "cancelButton";
        }
        auto* list = dialog->findChild<QListWidget*>("portList");
        // Selects the row whose UserRole data equals n. If no row matches, the dialog's own
        // selection stays.
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(Qt::UserRole).toInt() == n)
                list->setCurrentRow(i);
        }
        // Polling stops before the click, so a dialog that is still visible while the click is
        // handled cannot be clicked twice.
        poll.stop();
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
    }

    QString buttonName;
    int n;
    std::function<void(SelectPortDialog&)> onShown;
    std::function<bool()> ready;
    QTimer poll;
    QElapsedTimer started;
};

} // namespace

TEST_F(SerialLink, SelectPortDialogOkOpensTheChosenPortWhileEventsGoOn) {
    PtyPair pty, busy;
    pty.linkAs(folder(), 2);
    busy.linkAs(folder(), 3);

    // Another open port and a timer keep delivering while the dialog shows.
    TApdComPort otherPort(portFolder());
    otherPort.setComNumber(3);
    otherPort.setOpen(true);
    Collector otherGot(otherPort);
    int ticks = 0;
    QTimer timer;
    // The timer ticks every 5 milliseconds. The dialog's readiness requires ticks after it shows,
    // which proves that timers keep firing during the dialog.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);

    const Bytes duringDialog = pattern(40);
    int ticksAtShow = 0;
    DialogAnswer answer(
        "okButton", 2,
        [&](SelectPortDialog&) {
            ticksAtShow = ticks;
            busy.writeFarEnd(duringDialog);
        },
        [&] { return otherGot.bytes.size() == duringDialog.size() && ticks > ticksAtShow + 2; });

    TApdComPort port(portFolder());
    attachPortDialogs(port);
    WindowLists w; // no port entry selected: ComNumber stays 0
    MbReceiver rx;
    const TxBuffer txbuf = readRequestBuffer(1, workedAddress);
    ASSERT_TRUE(w.transmit(port, txbuf, rx));

    EXPECT_TRUE(answer.sawDialog);
    EXPECT_FALSE(answer.gaveUp);
    EXPECT_EQ(answer.title, "Select Port");
    EXPECT_TRUE(answer.labels.contains("The configured serial port is not valid."));
    EXPECT_TRUE(answer.labels.contains("Please choose another port."));
    const QString device = QString::fromStdString(pty.devicePath());
    EXPECT_TRUE(std::any_of(answer.entries.begin(), answer.entries.end(), [&](const QString& e) {
        return e.startsWith("COM2 ") && e.contains(device);
    })) << answer.entries.join(" | ").toStdString();
    // COM3 is held open by otherPort, so the dialog does not offer it.
    EXPECT_FALSE(std::any_of(answer.entries.begin(), answer.entries.end(),
                             [](const QString& e) { return e.startsWith("COM3 "); }));
    EXPECT_EQ(otherGot.bytes, duringDialog);

    // The component's own number is changed to the port chosen in the dialog.
    EXPECT_EQ(port.ComNumber(), 2);
    EXPECT_EQ(w.port.currentIndex(), -1); // the program's list is not changed
    EXPECT_EQ(pty.readFarEnd(8, 2s), requestOf(txbuf));
    EXPECT_EQ(w.echo.text(), workedRequest);
}

TEST_F(SerialLink, SelectPortDialogCancelSendsNothing) {
    PtyPair pty;
    pty.linkAs(folder(), 2);
    TApdComPort port(portFolder());
    attachPortDialogs(port);
    {
        // Each answer lives in its own block, so its timer is destroyed before the next dialog
        // appears.
        DialogAnswer answer("cancelButton", 2);
        // A direct opening with no number, cancelled in the dialog, throws the component's "not
        // been set" error.
        EXPECT_EQ(openingError(port), "The ComNumber property of the TApdComPort has not been set");
        EXPECT_TRUE(answer.sawDialog);
    }
    {
        DialogAnswer answer("cancelButton", 2);
        WindowLists w;
        MbReceiver rx;
        // The same cancellation inside a transmission makes it return false, with no echo.
        EXPECT_FALSE(w.transmit(port, readRequestBuffer(1, 0), rx));
        EXPECT_TRUE(answer.sawDialog);
        EXPECT_TRUE(w.echo.text().isEmpty());
    }
    EXPECT_EQ(port.ComNumber(), 0);
    EXPECT_FALSE(port.Open());
    EXPECT_TRUE(pty.drainFarEnd(50ms).empty());
}

TEST_F(SerialLink, SelectPortDialogIsNotStackedByAnOpeningDuringIt) {
    PtyPair pty;
    pty.linkAs(folder(), 2);
    TApdComPort port(portFolder());
    attachPortDialogs(port);
    std::string nestedError;
    DialogAnswer answer("okButton", 2,
                        [&](SelectPortDialog&) { nestedError = openingError(port); });
    port.setOpen(true);
    EXPECT_EQ(nestedError, "The ComNumber property of the TApdComPort has not been set");
    // The outer opening still completes with the port chosen in the dialog.
    EXPECT_TRUE(port.Open());
    EXPECT_EQ(port.ComNumber(), 2);
}

TEST_F(SerialLink, LibmodbusSlaveAnswersOurReadAndTheReceiverDecodesIt) {
    RequestLine line(folder(), 1);
    auto& [pty, port, w] = line;
    // The slave runs on the far end of the pseudo-terminal, serving workedRegisters at
    // workedAddress.
    LibmodbusSlave slave(pty.farEnd(), 1, workedAddress, workedRegisters);
    ReceiverOnPort receiver(port);

    const TxBuffer txbuf = readRequestBuffer(1, workedAddress);
    ASSERT_TRUE(w.transmit(port, txbuf, receiver.rx));
    EXPECT_EQ(w.echo.text(), workedRequest);
    // Replies can arrive in several notifications, so the test waits for a report that carries
    // echo text.
    ASSERT_TRUE(waitFor([&] { return receiver.lastComplete() != nullptr; }));

    const RxReport& done = *receiver.lastComplete();
    ASSERT_TRUE(done.readResult);
    ASSERT_EQ(done.readResult->cells.size(), workedRegisters.size());
    for (std::size_t i = 0; i < workedRegisters.size(); ++i) {
        // The decoded cells are numbered from 1, in register order.
        EXPECT_EQ(done.readResult->cells[i].row, int(i) + 1);
        EXPECT_EQ(done.readResult->cells[i].decimal, intToStr(workedRegisters[i]));
    }
    EXPECT_EQ(*done.echoText, workedResponse);
    EXPECT_EQ(receiver.reports.front().idText, "1");
    EXPECT_EQ(receiver.rx.mbFuncCode, 0x03);
    // One request was answered.
    EXPECT_EQ(slave.requestsAnswered(), 1);

    // An address the slave does not hold: its exception answer comes back.
    receiver.reports.clear();
    ASSERT_TRUE(w.transmit(port, readRequestBuffer(1, workedAddress + 1), receiver.rx));
    ASSERT_TRUE(waitFor([&] { return receiver.lastComplete() != nullptr; }));
    // 0x83 is the exception form of function 0x03, and code 2 is the standard Modbus illegal data
    // address.
    EXPECT_EQ(receiver.rx.mbFuncCode, 0x83);
    EXPECT_EQ(receiver.rx.mbErrorCode, 2);
}

TEST_F(SerialLink, LibmodbusSlaveTakesOurWriteAndEchoesIt) {
    RequestLine line(folder(), 1);
    auto& [pty, port, w] = line;
    LibmodbusSlave slave(pty.farEnd(), 1, workedAddress, workedRegisters);
    ReceiverOnPort receiver(port);

    TxBuffer txbuf{};
    buildWriteRequest(txbuf, 1, workedAddress, 2, 200);
    ASSERT_TRUE(w.transmit(port, txbuf, receiver.rx));
    ASSERT_TRUE(waitFor([&] { return receiver.lastComplete() != nullptr; }));
    // The answer to the write echoes the request bytes, and both the receiver's report and the
    // window's echo show the same bytes as hex.
    EXPECT_EQ(*receiver.lastComplete()->echoText, bytesToHex(requestBytes(txbuf)));
    EXPECT_EQ(w.echo.text().toStdString(), bytesToHex(requestBytes(txbuf)));
    EXPECT_EQ(slave.holdingRegister(2), 200);

    receiver.reports.clear();
    ASSERT_TRUE(w.transmit(port, readRequestBuffer(1, workedAddress), receiver.rx));
    ASSERT_TRUE(waitFor([&] { return receiver.lastComplete() != nullptr; }));
    ASSERT_TRUE(receiver.lastComplete()->readResult);
    // Reading back shows the written value in the third decoded cell, index 2, which is the
    // register the slave reports as changed.
    EXPECT_EQ(receiver.lastComplete()->readResult->cells[2].decimal, "200");
}
