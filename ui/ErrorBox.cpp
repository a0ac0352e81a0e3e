/*
 * Shows the modal error box, with a caption built from the executable's name and text ending in a
 * full stop when needed.
 */
#include "ui/ErrorBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

QString applicationTitle(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    // Example: "MODBUS.tool.exe" is cut to "MODBUS", and the next step makes it "Modbus". A name
    // without a full stop is kept whole.
    name.truncate(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString errorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void showErrorBox(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Critical,
                    applicationTitle(QCoreApplication::applicationFilePath()),
                    errorBoxText(message), QMessageBox::Ok, parent);
    box.setObjectName("ErrorBox");
    box.exec();
}
