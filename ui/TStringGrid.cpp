#include "ui/TStringGrid.h"

#include "ui/KeyCharacter.h"
#include "ui/TStringGridModel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cstdlib>

namespace {

constexpr int defaultColWidth = 64;
constexpr int textMargin = 2;
constexpr int resizeGrip = 3; // pixels either side of a column border

bool isTab(const QKeyEvent* event) {
    return event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
}

// As every control of the window takes it: a Tab key with Ctrl or Alt held
// moves the focus nowhere.
bool movesFocus(const QKeyEvent* event) {
    return !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

bool isBackTab(const QKeyEvent* event) {
    return event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
}

} // namespace

// Flat cells with the text at the classic margin, header colours for fixed
// cells, and an editor that writes every change straight into its cell.
class TStringGridDelegate : public QStyledItemDelegate {
public:
    explicit TStringGridDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), grid(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool fixed = grid->isFixed(index.column(), index.row());
        const bool selected = !fixed && (option.state & QStyle::State_Selected);
        const QPalette& pal = grid->palette(); // fixed cells are not enabled items

        QColor background = fixed ? pal.color(QPalette::Button) : pal.color(QPalette::Base);
        QColor foreground = fixed ? pal.color(QPalette::ButtonText) : pal.color(QPalette::Text);
        if (selected) {
            background = pal.color(QPalette::Active, QPalette::Highlight);
            foreground = pal.color(QPalette::Active, QPalette::HighlightedText);
        }
        painter->fillRect(option.rect, background);
        painter->setPen(foreground);
        painter->drawText(option.rect.adjusted(textMargin, 0, -textMargin, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        auto* model = const_cast<QAbstractItemModel*>(index.model());
        const QPersistentModelIndex cell(index);
        connect(editor, &QLineEdit::textEdited, editor, [model, cell](const QString& text) {
            if (cell.isValid())
                model->setData(cell, text, Qt::EditRole);
        });
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* line = static_cast<QLineEdit*>(editor);
        const QString text = index.data(Qt::EditRole).toString();
        // The editor's own typing comes back here; leave the cursor alone then.
        if (line->text() != text)
            line->setText(text);
    }

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QStyledItemDelegate::eventFilter(object, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (grid->offerKey(key))
            return true;
        // Qt would close the editor with an "edit the next cell" hint, whatever
        // the modifiers; a Tab key does here what it does with no editor open:
        // it leaves the grid in the focus order, or with Ctrl or Alt does
        // nothing and leaves the editor open.
        if (auto* editor = qobject_cast<QWidget*>(object); editor && isTab(key)) {
            if (movesFocus(key)) {
                emit commitData(editor);
                emit closeEditor(editor, NoHint);
                grid->focusNextPrevChild(!isBackTab(key));
            }
            return true;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    TStringGrid* grid;
};

TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent), store(new TStringGridModel(this)) {
    // Hidden before the model comes, so that no header measures its sections.
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setModel(store);
    setItemDelegate(new TStringGridDelegate(this));
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setDefaultSectionSize(defaultColWidth);
    verticalHeader()->setMinimumSectionSize(0);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditingEnabled(true);
    setMouseTracking(true);
    setTabKeyNavigation(false); // Tab leaves the grid for the next control
}

void TStringGrid::setDimensions(int colCount, int rowCount, int fixedCols, int fixedRows) {
    store->reshape(colCount, rowCount, fixedCols, fixedRows);
}

int TStringGrid::ColCount() const {
    return store->cols;
}
int TStringGrid::RowCount() const {
    return store->rows;
}
bool TStringGrid::isFixed(int col, int row) const {
    return store->isFixed(col, row);
}

void TStringGrid::setDefaultRowHeight(int height) {
    verticalHeader()->setDefaultSectionSize(height);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

QString TStringGrid::Cells(int col, int row) const {
    return store->cells.value(TStringGridModel::key(col, row));
}

void TStringGrid::setCells(int col, int row, const QString& text) {
    store->setCell(col, row, text);
}

void TStringGrid::setCellsTogether(const std::function<void()>& fill) {
    store->changeTogether(fill);
}

int TStringGrid::Col() const {
    return currentIndex().column();
}
int TStringGrid::Row() const {
    return currentIndex().row();
}

void TStringGrid::setCurrentCell(int col, int row) {
    selectionModel()->setCurrentIndex(store->index(row, col), QItemSelectionModel::ClearAndSelect);
}

void TStringGrid::setEditingEnabled(bool on) {
    editing = on;
    setEditTriggers(on ? QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::DoubleClicked
                       : QAbstractItemView::NoEditTriggers);
    followEditingRule();
}

// Only the current cell, and only while editing is on, may get an editor:
// the model says so in its flags, which every way of opening one (a key, a
// double click, the delegate's hints, edit() called by code) goes by.
void TStringGrid::followEditingRule() {
    store->editableCell = editing ? QPersistentModelIndex(currentIndex()) : QPersistentModelIndex();
}

// Every move of the current cell is a Click, whatever makes it, so that the
// window's editing rule holds in the new cell before anything can open an
// editor there.
void TStringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    followEditingRule();
    emit Click();
}

QPoint TStringGrid::editedCell() const {
    if (state() != QAbstractItemView::EditingState)
        return {-1, -1};
    const QModelIndex cell = currentIndex();
    return {cell.column(), cell.row()};
}

bool TStringGrid::offerKey(QKeyEvent* event) {
    const QChar key = typedCharacter(*event);
    if (key.isNull())
        return false;
    bool handled = false;
    emit KeyPress(key, &handled);
    return handled;
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
    if (offerKey(event)) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// Typed characters edit a cell or do nothing; they never search the column.
void TStringGrid::keyboardSearch(const QString&) {}

int TStringGrid::columnBorderAt(QPoint pos) const {
    if (rowAt(pos.y()) >= store->fixedRows || rowAt(pos.y()) < 0)
        return -1;
    for (int col = 0; col < store->cols; ++col) {
        const int right = columnViewportPosition(col) + columnWidth(col);
        if (std::abs(pos.x() - right) <= resizeGrip)
            return col;
    }
    return -1;
}

void TStringGrid::mousePressEvent(QMouseEvent* event) {
    // Only the left button picks a cell.
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    resizingColumn = columnBorderAt(pos);
    if (resizingColumn >= 0)
        return;
    const QModelIndex before = currentIndex();
    QTableView::mousePressEvent(event);
    pressedCell = currentIndex();
    // A press that moved the current cell was a Click already.
    const QModelIndex hit = indexAt(pos);
    if (hit.isValid() && !isFixed(hit.column(), hit.row()) && currentIndex() == before)
        emit Click();
}

void TStringGrid::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (resizingColumn >= 0) {
        setColumnWidth(resizingColumn,
                       std::max(0, pos.x() - columnViewportPosition(resizingColumn)));
        return;
    }
    viewport()->setCursor(columnBorderAt(pos) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
    QTableView::mouseMoveEvent(event);
    // Dragging widens the selection; the current cell stays where the press was.
    if ((event->buttons() & Qt::LeftButton) && pressedCell.isValid() &&
        currentIndex() != pressedCell)
        selectionModel()->setCurrentIndex(pressedCell, QItemSelectionModel::NoUpdate);
}

void TStringGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (resizingColumn >= 0) {
        resizingColumn = -1;
        return;
    }
    QTableView::mouseReleaseEvent(event);
    pressedCell = QModelIndex();
}
