// Program entry: the application, the one window, the message loop.

#include "ProgramArguments.h"
#include "Unit4.h"

#include <QApplication>
#include <memory>

int main(int argc, char* argv[]) {
    ProgramArguments arguments(argc > 0 ? argv[0] : nullptr);
    QApplication application(arguments.argc, arguments.argv.data());
    auto Form4 = std::make_unique<TForm4>();
    Form4->show();
    const int result = application.exec();
    Form4->hide();
    Form4.reset(); // saves the settings, then closes the port
    return result;
}
