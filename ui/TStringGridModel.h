#pragma once
// The string grid's cells as a Qt table model: the text of every cell kept by
// (column, row), rows beyond the visible ones included, with fixed header rows
// and columns that are neither selectable nor editable, and the one cell that
// may be edited, if any.

#include <QAbstractTableModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QRect>
#include <QString>
#include <functional>
#include <utility>

class TStringGridModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int cols = 5, rows = 5, fixedCols = 1, fixedRows = 1;
    QHash<quint64, QString> cells;      // keyed by (col, row), kept for every row
    QPersistentModelIndex editableCell; // the grid's editing rule decides it

    static quint64 key(int col, int row) { return (quint64(quint32(col)) << 32) | quint32(row); }
    bool isFixed(int col, int row) const { return col < fixedCols || row < fixedRows; }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : rows;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : cols;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return cells.value(key(index.column(), index.row()));
        return {};
    }

    // The header row's texts name the columns for assistive technology; the
    // grid draws that row as cells and shows no header of its own.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && fixedRows > 0)
            return cells.value(key(section, 0));
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::EditRole)
            return false;
        setCell(index.column(), index.row(), value.toString());
        return true;
    }

    void setCell(int col, int row, const QString& text) {
        QString& cell = cells[key(col, row)];
        if (cell == text)
            return;
        cell = text;
        if (col < cols && row < rows)
            cellsChanged(QRect(col, row, 1, 1));
    }

    // Runs fill, whose changes of cells the views hear of at its end, once,
    // as the block of cells they span: a view takes one block at about the
    // cost of one cell. Cells changed before an exception are told of as well.
    void changeTogether(const std::function<void()>& fill) {
        const QRect outer = std::exchange(pending, QRect());
        ++togetherDepth;
        const auto tell = [&] {
            --togetherDepth;
            const QRect changed = std::exchange(pending, outer);
            if (!changed.isNull())
                cellsChanged(changed);
        };
        try {
            fill();
        } catch (...) {
            tell();
            throw;
        }
        tell();
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Fixed cells are headers: not selectable, never current.
        if (isFixed(index.column(), index.row()))
            return Qt::NoItemFlags;
        const Qt::ItemFlags cell = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        return index == editableCell ? cell | Qt::ItemIsEditable : cell;
    }

    void reshape(int c, int r, int fc, int fr) {
        beginResetModel();
        cols = c;
        rows = r;
        fixedCols = fc;
        fixedRows = fr;
        endResetModel();
    }

private:
    void cellsChanged(const QRect& block) {
        if (togetherDepth > 0) {
            pending = pending.united(block);
            return;
        }
        emit dataChanged(index(block.top(), block.left()), index(block.bottom(), block.right()),
                         {Qt::DisplayRole, Qt::EditRole});
        if (block.top() == 0)
            emit headerDataChanged(Qt::Horizontal, block.left(), block.right());
    }

    int togetherDepth = 0;
    QRect pending; // the block of cells changed so far inside changeTogether
};
