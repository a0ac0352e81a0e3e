#pragma once
// A rectangle lamp: a fill colour inside a black one-pixel frame. Assistive
// technology reads it by its accessible name and as checked while it shows
// its on colour.

#include <QColor>
#include <QWidget>

class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* parent = nullptr);

    QColor brushColor() const { return brush; }
    void setBrushColor(const QColor& color);

    // The colour that means on; none at first, so that a lamp reads off.
    void setOnColor(const QColor& color);
    bool isOn() const { return onColor.isValid() && brush == onColor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void announceOnChange();

    QColor brush = Qt::white;
    QColor onColor;
};
