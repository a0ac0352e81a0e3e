#include "ui/TShape.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace {

// A lamp shows the state of a pin and cannot be operated: a status bar to
// assistive technology rather than a check box or a button, and one that
// the AT-SPI bridge passes on as such, where an indicator becomes an object
// of unknown role. Its on or off is the checked state.
class LampAccessible : public QAccessibleWidget {
public:
    explicit LampAccessible(TShape* lamp) : QAccessibleWidget(lamp, QAccessible::StatusBar) {}

    QAccessible::State state() const override {
        QAccessible::State lampState = QAccessibleWidget::state();
        lampState.checkable = true;
        lampState.checked = static_cast<const TShape*>(widget())->isOn();
        return lampState;
    }
};

QAccessibleInterface* lampInterface(const QString& className, QObject* object) {
    if (className == QLatin1String(TShape::staticMetaObject.className()) && object)
        return new LampAccessible(static_cast<TShape*>(object));
    return nullptr;
}

} // namespace

TShape::TShape(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(lampInterface);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

void TShape::setBrushColor(const QColor& color) {
    if (color == brush)
        return;
    const bool wasOn = isOn();
    brush = color;
    update();
    if (isOn() != wasOn)
        announceOnChange();
}

void TShape::setOnColor(const QColor& color) {
    const bool wasOn = isOn();
    onColor = color;
    if (isOn() != wasOn)
        announceOnChange();
}

void TShape::announceOnChange() {
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(rect().adjusted(1, 1, -1, -1), brush);
}
