#pragma once
// Where the cells of the table on show are, read off a screenshot of the window: the table
// style draws the grid in light grey, so the columns and rows are found wherever the fonts put
// them, without the program telling.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QVector>
#include <optional>

namespace e2e {

class TableOnScreen {
public:
    // The first table from the top of `window` (the window's client area only), or none when it
    // shows no row.
    static std::optional<TableOnScreen> find(const QImage& window);

    int columns() const { return int(columnEdges_.size()) - 1; }
    int rows() const { return int(rowEdges_.size()) - 1; }
    // A cell by its place on the screen (`column` -1: the last), inside its lines; null when the
    // table has no such cell.
    QRect cell(int row, int column) const;

private:
    QVector<int> columnEdges_;  // the left edge of the first column, then each right border
    QVector<int> rowEdges_;     // the line above the first row, then each row's grid line
};

}  // namespace e2e
