/*
 * Two auto-repeating arrow buttons step an integer position and mirror it, clamped to the range,
 * into a bound line edit. Each click calls step, which reads the edit's text when it is an
 * in-range decimal (otherwise the held position), moves one within the range, writes it back
 * through setPosition and emits Click.
 */
#include "ui/TUpDown.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

namespace {

QToolButton* makeArrow(QWidget* parent, Qt::ArrowType arrow) {
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    // Clicking an arrow leaves keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return button;
}

// Plain decimal digits only, as the arrows write them.
bool readDecimal(const QString& text, int& value) {
    // Nine digits at most (999999999) keeps toInt within int.
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    value = text.toInt();
    return true;
}

} // namespace

TUpDown::TUpDown(QWidget* parent)
    : QWidget(parent), downButton(makeArrow(this, Qt::LeftArrow)),
      upButton(makeArrow(this, Qt::RightArrow)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(downButton);
    layout->addWidget(upButton);
    connect(downButton, &QToolButton::clicked, this, [this] { step(Button::Down); });
    connect(upButton, &QToolButton::clicked, this, [this] { step(Button::Up); });
}

void TUpDown::setAssociate(QLineEdit* edit) {
    associate = edit;
    // Shows the held position in the newly bound edit.
    setPosition(position);
}

void TUpDown::setArrowNames(const QString& down, const QString& up) {
    downButton->setAccessibleName(down);
    upButton->setAccessibleName(up);
}

void TUpDown::setRange(int min, int max) {
    minimum = min;
    maximum = max;
}

int TUpDown::clamp(int value) const {
    return std::clamp(value, minimum, maximum);
}

int TUpDown::Position() const {
    int typed = 0;
    if (associate && readDecimal(associate->text(), typed) && typed >= minimum && typed <= maximum)
        return typed;
    return position;
}

void TUpDown::setPosition(int value) {
    position = value;
    if (associate)
        associate->setText(QString::number(clamp(value)));
}

void TUpDown::step(Button button) {
    // The held position may lie outside the range; with range 1..123 and position 200, current is
    // 123, Up gives clamp(124) = 123, and nothing is emitted.
    const int current = clamp(Position());
    const int next = clamp(button == Button::Up ? current + 1 : current - 1);
    if (next == current)
        return;
    setPosition(next);
    emit Click(button);
}
