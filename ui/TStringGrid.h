#pragma once
// A string grid: cells addressed by (column, row) with fixed header rows and
// columns, the kept text of every cell including rows beyond the visible ones,
// per-grid switchable editing, and an in-place editor whose text is the cell's
// text while it is open.

#include <QHash>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QTableView>
#include <functional>

class TStringGridModel;

class TStringGrid : public QTableView {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    void setDimensions(int colCount, int rowCount, int fixedCols, int fixedRows);
    int ColCount() const;
    int RowCount() const;
    bool isFixed(int col, int row) const;
    void setDefaultRowHeight(int height);

    QString Cells(int col, int row) const;
    void setCells(int col, int row, const QString& text);
    // Runs fill, whose setCells calls the view takes in as one change.
    void setCellsTogether(const std::function<void()>& fill);

    // The current cell.
    int Col() const;
    int Row() const;
    void setCurrentCell(int col, int row);

    // Whether typing, F2 or a double click opens the editor in the current
    // cell; no other cell ever gets one. Switching off leaves an editor that
    // is already open open.
    bool editingEnabled() const { return editing; }
    void setEditingEnabled(bool on);
    // The cell whose editor is open, (-1, -1) when none.
    QPoint editedCell() const;

signals:
    // A left click on a cell that is not fixed, and every move of the current
    // cell, whatever makes it: a click, a key, the editor's hints or code.
    void Click();
    // A character key, in the grid or its editor; setting *handled swallows it.
    void KeyPress(QChar key, bool* handled);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyboardSearch(const QString& search) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    friend class TStringGridDelegate;
    bool offerKey(QKeyEvent* event); // true when the handler swallowed it
    void followEditingRule();
    int columnBorderAt(QPoint pos) const;

    TStringGridModel* store;
    bool editing = true;
    int resizingColumn = -1;
    QPersistentModelIndex pressedCell; // the cell of the last left press
};
