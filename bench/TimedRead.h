#pragma once
// A READ timed end to end, as the READ benchmarks on Linux and under wine
// take it: the window shown, its settings naming the port, the click on READ
// to the echo field showing the whole answer.

#include "bench/BenchSupport.h"
#include "rtu/RtuLine.h"
#include "rtu/SlaveBlock.h"
#include "tests/fixtures/FormInFolder.h"
#include "ui/Unit4.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

constexpr int answerTimeoutMs = 2000;
constexpr int pacedBaud = 19200;
constexpr std::uint8_t bitsPerCharacter = rtuCharacterBits(Parity::none); // 8N1

// The bytes of a read's request and its answer, as the figures name them.
inline const std::string readTripBytes =
    std::to_string(rtuRequestLength) + " + " + std::to_string(readAnswerLength) + " bytes";

inline double lineTimeMs(std::size_t bytes, int baud) {
    return double(lineMicros(std::uint32_t(baud), bitsPerCharacter, bytes)) / 1000.0;
}

// The window on COM port of a temporary folder's settings, shown, reading
// unit 1 from address at the paced line's speed.
class WindowOnPort {
public:
    WindowOnPort(const QTemporaryDir& dir, int port, int address) {
        form = formIn(
            dir, QStringLiteral("[Com]\nPortNo=%1\nBaud=%2\n[Modbus]\nIDNUM=1\nHEX=1\nADRDEC=%3\n")
                     .arg(port)
                     .arg(pacedBaud)
                     .arg(address)
                     .toUtf8());
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            throw std::runtime_error("the window was not shown");
        echo = form->findChild<QLineEdit*>("Edit6");
        readButton = form->findChild<QPushButton*>("BitBtn8");
        if (!echo || !readButton)
            throw std::runtime_error("the window has no Edit6 or BitBtn8");
    }

    // Milliseconds from the click on READ to the echo field showing a whole
    // answer, and to the click's handler having returned; throws when no
    // answer comes.
    struct Timing {
        double filled;
        double handled;
    };
    Timing timedRead() {
        QEventLoop loop;
        std::optional<BenchClock::time_point> filled;
        const auto watch =
            QObject::connect(echo, &QLineEdit::textChanged, &loop, [&](const QString& text) {
                if (text.size() == int(2 * readAnswerLength)) {
                    filled = BenchClock::now();
                    loop.quit();
                }
            });
        QTimer::singleShot(answerTimeoutMs, &loop, &QEventLoop::quit);
        const auto clicked = BenchClock::now();
        QTest::mouseClick(readButton, Qt::LeftButton);
        const auto handled = BenchClock::now();
        if (!filled)
            loop.exec();
        QObject::disconnect(watch);
        if (!filled)
            throw std::runtime_error("the window showed no answer within 2 s");
        return {millisecondsBetween(clicked, *filled), millisecondsBetween(clicked, handled)};
    }

private:
    std::unique_ptr<TForm4> form;
    QLineEdit* echo = nullptr;
    QPushButton* readButton = nullptr;
};
