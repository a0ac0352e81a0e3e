#include "ui/TCheckListBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace {

constexpr int itemHeight = 13;

// Items at the list's fixed item height.
class FixedHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), itemHeight};
    }
};

} // namespace

TCheckListBox::TCheckListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setItemDelegate(new FixedHeightDelegate(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TCheckListBox::makeItemsCheckable() {
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* entry = item(i);
        entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        entry->setCheckState(Qt::Unchecked);
    }
}

bool TCheckListBox::Checked(int index) const {
    return item(index)->checkState() == Qt::Checked;
}

void TCheckListBox::setChecked(int index, bool checked) {
    item(index)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TCheckListBox::mousePressEvent(QMouseEvent* event) {
    QListWidget::mousePressEvent(event);
    // A press on an item's box goes to the box alone and would leave the
    // selection behind; the item pressed is the selected one either way.
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex pressed = indexAt(event->position().toPoint());
    if (pressed.isValid())
        selectionModel()->setCurrentIndex(pressed, QItemSelectionModel::ClearAndSelect);
}

void TCheckListBox::mouseReleaseEvent(QMouseEvent* event) {
    const bool onItem =
        event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid();
    QListWidget::mouseReleaseEvent(event); // toggles first when the box was hit
    if (onItem)
        emit Click();
}

void TCheckListBox::keyPressEvent(QKeyEvent* event) {
    // Entering the list gives it a current item that is not selected; Space
    // toggles only an item the user has selected.
    const bool toggles = event->key() == Qt::Key_Space || event->key() == Qt::Key_Select;
    if (toggles && selectedItems().isEmpty()) {
        event->accept();
        return;
    }
    const int before = currentRow();
    QListWidget::keyPressEvent(event);
    if (currentRow() != before)
        emit Click();
}
