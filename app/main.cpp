// Program entry: the application, the one window, the message loop.

#include "app/ProgramArguments.h"
#include "app/RunningMark.h"
#include "ui/Unit4.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <memory>

namespace {
// Every size the executable embeds; each file's size is read from the file.
QIcon programIcon() {
    QIcon icon;
    for (QDirIterator sizes(QStringLiteral(":/icons")); sizes.hasNext();)
        icon.addFile(sizes.next());
    return icon;
}
} // namespace

int main(int argc, char* argv[]) {
    [[maybe_unused]] const RunningMark running;
    ProgramArguments arguments(argc > 0 ? argv[0] : nullptr);
    QApplication application(arguments.argc, arguments.argv.data());
    QApplication::setWindowIcon(programIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral(MM_APP_ID));
    auto Form4 = std::make_unique<TForm4>();
    Form4->show();
    const int result = application.exec();
    Form4->hide();
    Form4.reset(); // saves the settings, then closes the port
    return result;
}
