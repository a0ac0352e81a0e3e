#pragma once
// The application's standard error box and the one guard around every event
// handler: an exception that escapes a handler ends that handler and is shown
// here; the program goes on.

#include <QString>
#include <exception>
#include <utility>

class QWidget;

// The executable's file name without its folder, cut at its first full stop,
// every character after the first in lower case.
QString applicationTitle(const QString& executablePath);

// The message, with "." appended when its last character comes after the
// full stop in character code.
QString errorBoxText(const QString& message);

// Modal: error icon, one OK button, the application title as caption.
void showErrorBox(QWidget* parent, const QString& message);

template <typename Handler> void runGuarded(QWidget* parent, Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& error) {
        showErrorBox(parent, QString::fromUtf8(error.what()));
    }
}
