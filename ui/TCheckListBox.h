#pragma once
// A list of check boxes whose Click comes with every mouse click on an item
// (after a click on the box has toggled it) and with every keyboard move of
// the selection; the space key toggles the current item without a Click.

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
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
