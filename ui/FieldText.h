#pragma once
// The one-line fields the program fills (the result fields and the echoes)
// show their text from its first character, however long it is: setText
// alone leaves the cursor, and with it the view, at the end, hiding the start
// of a long exception message or of a frame's unit ID and function code.

#include <QLineEdit>
#include <QString>

inline void showFromStart(QLineEdit& field, const QString& text) {
    field.setText(text);
    field.setCursorPosition(0);
}
