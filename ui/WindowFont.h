#pragma once
// The window's font: Tahoma 8 pt (11 pixels at 96 dpi), then a condensed sans
// and a Japanese gothic face for what it lacks. Families this machine does not
// have are left out of the request: the font system would look up substitutes
// for each of them, script by script, only to take the next family anyway.
// Header-only, so that the start-up yardstick asks for the same font.

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

inline QFont windowFont() {
    const QStringList wanted = {"Tahoma", "DejaVu Sans Condensed", "IPAPGothic"};
    const QStringList present = QFontDatabase::families(); // hasFamily would ask for aliases
    QStringList installed;
    for (const QString& family : wanted)
        if (present.contains(family, Qt::CaseInsensitive))
            installed << family;
    QFont font;
    // With none of them, the font system's substitutes for the whole list.
    font.setFamilies(installed.isEmpty() ? wanted : installed);
    font.setPixelSize(11);
    return font;
}
