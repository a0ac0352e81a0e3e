// The yardstick for start-up: a bare Qt window of the main window's size,
// reporting when it is first painted (see StartupProbe.h). With --label it
// also shows one line of text in the main window's fonts, Japanese included,
// so that the first use of the font system can be told apart from the rest.

#include "bench/StartupProbe.h"
#include "ui/WindowFont.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
    StartupProbe probe;
    probe.mark("main");
    const bool withLabel = argc > 1 && std::strcmp(argv[1], "--label") == 0;
    QApplication application(argc, argv);
    probe.mark("application");
    if (withLabel)
        startFontSystem(probe);
    QWidget window;
    window.resize(404, 472);
    if (withLabel) {
        auto* label = new QLabel(QString::fromUtf8("READ アドレス"), &window);
        label->setFont(windowFont());
        label->move(8, 8);
    }
    probe.mark("window");
    probe.reportWhenFirstPainted(window);
    window.show();
    return application.exec();
}
