#pragma once
// The window's font: Tahoma 8 pt (11 pixels at 96 dpi), then a condensed sans
// and a Japanese gothic face for what it lacks. Header-only, so that the
// start-up yardstick asks for the same font.

#include <QFont>

inline QFont windowFont() {
    QFont font;
    font.setFamilies({"Tahoma", "DejaVu Sans Condensed", "IPAPGothic"});
    font.setPixelSize(11);
    return font;
}
