#include "tests/e2e/table_on_screen.h"

namespace e2e {
namespace {

constexpr QRgb kGridLine = 0xD3D3D3;  // the table style's lightgray

bool is(const QImage& image, int x, int y, QRgb colour) {
    return (image.pixel(x, y) & 0xFFFFFF) == colour;
}

// The longest run of `colour` along row y, and where it starts.
std::pair<int, int> longestRun(const QImage& image, int y, QRgb colour) {
    int longest = 0;
    int longestStart = -1;
    int start = -1;
    for (int x = 0; x < image.width(); ++x) {
        if (!is(image, x, y, colour)) {
            start = -1;
            continue;
        }
        if (start < 0)
            start = x;
        if (x - start + 1 > longest) {
            longest = x - start + 1;
            longestStart = start;
        }
    }
    return {longest, longestStart};
}

}  // namespace

std::optional<TableOnScreen> TableOnScreen::find(const QImage& window) {
    const QImage image = window.convertToFormat(QImage::Format_RGB32);
    // Under each row the grid runs across every column, and only there: the grid's colour in a
    // long line is a row's bottom. (The header's look is the desktop style's, so it is not used.)
    const int across = image.width() / 3;
    TableOnScreen table;
    int left = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto [length, start] = longestRun(image, y, kGridLine);
        if (length < across || (!table.rowEdges_.isEmpty() && y <= table.rowEdges_.last() + 4))
            continue;
        if (table.rowEdges_.isEmpty()) {
            left = start;
            // The columns: the grid's upright lines, along the first row's lowest line of pixels.
            table.columnEdges_ << left - 1;
            for (int x = left; x < start + length; ++x)
                if (is(image, x, y - 1, kGridLine))
                    table.columnEdges_ << x;
            if (table.columns() < 1)
                return std::nullopt;
            // The first row's top: up the line right of the first column to the header's line.
            int top = y - 1;
            while (top > 0 && is(image, table.columnEdges_[1], top, kGridLine))
                --top;
            table.rowEdges_ << top;
        }
        table.rowEdges_ << y;
    }
    if (table.rows() < 1 || table.columns() < 1)
        return std::nullopt;
    return table;
}

QRect TableOnScreen::cell(int row, int column) const {
    if (column < 0)
        column = columns() - 1;
    if (row < 0 || row >= rows() || column >= columns())
        return QRect();
    return QRect(QPoint(columnEdges_[column] + 1, rowEdges_[row] + 1),
                 QPoint(columnEdges_[column + 1] - 1, rowEdges_[row + 1] - 1));
}

}  // namespace e2e
