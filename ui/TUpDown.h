#pragma once
// Horizontal up-down arrows bound to an edit: the position lives in the edit's
// text as well, clamped to the range there.

#include <QWidget>

class QLineEdit;
class QToolButton;

class TUpDown : public QWidget {
    Q_OBJECT
public:
    enum class Button { Up, Down };

    explicit TUpDown(QWidget* parent = nullptr);

    void setAssociate(QLineEdit* edit);
    // What assistive technology calls the two arrows.
    void setArrowNames(const QString& down, const QString& up);
    void setRange(int min, int max);
    int Min() const { return minimum; }
    int Max() const { return maximum; }

    // The number in the bound edit when it is a valid number within the range,
    // otherwise the last position held.
    int Position() const;
    // Holds value (even outside the range) and shows it clamped in the edit;
    // emits nothing.
    void setPosition(int value);

    // One step as a click on an arrow makes it: when the position can change,
    // it changes, the edit shows it and Click is emitted.
    void step(Button button);

signals:
    void Click(TUpDown::Button button);

private:
    int clamp(int value) const;

    QLineEdit* associate = nullptr;
    QToolButton* downButton;
    QToolButton* upButton;
    int minimum = 0;
    int maximum = 100;
    int position = 0;
};
