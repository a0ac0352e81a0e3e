// The program as it is started: Qt's own command-line options reach nothing.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A copy of the program in a folder of its own, so that its settings file
// and port folder are the test's.
QString programCopy(const QTemporaryDir& dir) {
    const QString copy = dir.filePath("modbus-master");
    if (!QFile::copy(MODBUS_MASTER_EXECUTABLE, copy))
        return {};
    QDir(dir.path()).mkdir("ports");
    return copy;
}

} // namespace

// Qt's painting log, asked for, names each widget as it is drawn: the window
// drawn is one shown, by a program whose event loop runs.
constexpr char windowDrawn[] = "Drawing QRegion";
constexpr char ofTheWindow[] = "of TForm4";

bool showsTheWindowDrawn(const QByteArray& log) {
    for (const QByteArray& line : log.split('\n'))
        if (line.contains(windowDrawn) && line.contains(ofTheWindow))
            return true;
    return false;
}

TEST(ProgramStart, QtOptionsOnTheCommandLineAreNotRead) {
    // With Qt reading them, "-platform" would replace the offscreen platform
    // by one that does not exist and the program would end at once.
    const QStringList optionSets[] = {
        {"-platform", "no-such-platform"},
        {"-style", "no-such-style", "-platform", "no-such-platform", "-reverse"},
    };
    for (const QStringList& options : optionSets) {
        SCOPED_TRACE(options.join(' ').toStdString());
        QTemporaryDir dir;
        const QString program = programCopy(dir);
        ASSERT_FALSE(program.isEmpty());
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_LOGGING_RULES", "qt.widgets.painting=true");
        run.setProcessEnvironment(environment);
        run.start(program, options);
        ASSERT_TRUE(run.waitForStarted(5000));
        QByteArray errors;
        const bool drawnOrEnded = QTest::qWaitFor(
            [&] {
                errors += run.readAllStandardError();
                return showsTheWindowDrawn(errors) || run.state() == QProcess::NotRunning;
            },
            30000);
        EXPECT_TRUE(drawnOrEnded && showsTheWindowDrawn(errors))
            << "ended with " << run.exitCode() << ": " << errors.left(2000).toStdString();
        EXPECT_EQ(run.state(), QProcess::Running);
        run.kill();
        run.waitForFinished(5000);
        errors += run.readAllStandardError();
        EXPECT_FALSE(errors.contains("no-such-platform"));
    }
}
