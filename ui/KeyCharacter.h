#pragma once
// The character a key press types, as the handlers that act on characters
// see it. The window's key handlers act on character 13, which only a plain
// Enter types: Ctrl+Enter types a line feed (10), and with Alt held a key
// types no character at all but goes to the window's system menu keys, so
// neither starts anything. Qt's text for Enter is "\r" whatever the
// modifiers, so Enter's character comes from the key and its modifiers.

#include <QChar>
#include <QKeyEvent>

inline QChar typedCharacter(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers & Qt::AltModifier)
        return {};
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)
        return QChar((modifiers & Qt::ControlModifier) ? 10 : 13);
    const QString text = event.text();
    return text.size() == 1 ? text.front() : QChar();
}
