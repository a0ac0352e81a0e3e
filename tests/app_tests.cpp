// The program as it is started: Qt's own command-line options reach nothing.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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
        run.setProcessEnvironment(environment);
        run.start(program, options);
        ASSERT_TRUE(run.waitForStarted(5000));
        EXPECT_FALSE(run.waitForFinished(1500))
            << "ended with " << run.exitCode() << ": " << run.readAllStandardError().toStdString();
        run.kill();
        run.waitForFinished(5000);
        EXPECT_FALSE(run.readAllStandardError().contains("no-such-platform"));
    }
}
