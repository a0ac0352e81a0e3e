#pragma once
// A list of check boxes whose Click comes with every mouse click on an item
// (after a click on the box has toggled it) and with every keyboard move of
// the selection. A left press anywhere on an item, its box included, selects
// it; the space key toggles the selected item without a Click, and nothing
// while no item is selected.

#include <QListWidget>

class TCheckListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TCheckListBox(QWidget* parent = nullptr);

    // Makes every item checkable and unchecked.
    void makeItemsCheckable();
    bool Checked(int index) const;
    void setChecked(int index, bool checked);

signals:
    void Click();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
