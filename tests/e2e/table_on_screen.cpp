#include "tests/e2e/table_on_screen.h"

namespace e2e {
namespace {

constexpr QRgb kSectionBorder = 0xE0DDDC;
constexpr QRgb kHeaderFill = 0xF5F6F5;
constexpr QRgb kGridLine = 0xD3D3D3;  // lightgray

bool is(const QImage& image, int x, int y, QRgb colour) {
    return (image.pixel(x, y) & 0xFFFFFF) == colour;
}

// The longest run of `colour` along row y.
int longestRun(const QImage& image, int y, QRgb colour) {
    int longest = 0;
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
        run = is(image, x, y, colour) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace

std::optional<TableOnScreen> TableOnScreen::find(const QImage& window) {
    const QImage image = window.convertToFormat(QImage::Format_RGB32);
    // The header's top and bottom borders run across every section; nothing else of the window
    // draws a long line in their colour.
    const int across = image.width() / 3;
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height() && bottom < 0; ++y) {
        if (longestRun(image, y, kSectionBorder) < across)
            continue;
        if (top < 0)
            top = y;
        else if (y > top + 4)
            bottom = y;
    }
    if (bottom < 0)
        return std::nullopt;
    TableOnScreen table;
    const int middle = (top + bottom) / 2;
    for (int x = 0; x < image.width(); ++x) {
        if (table.columnEdges_.isEmpty()) {
            if (is(image, x, middle, kHeaderFill))
                table.columnEdges_ << x - 1;
            continue;
        }
        bool border = true;
        for (int y = top + 1; y < bottom && border; ++y)
            border = is(image, x, y, kSectionBorder);
        if (border)
            table.columnEdges_ << x;
    }
    if (table.columns() < 1)
        return std::nullopt;
    // Grid lines under the rows, looked for in the first column (wide enough for a run that no
    // text draws).
    table.rowEdges_ << bottom;
    const int left = table.columnEdges_[0] + 2;
    const int run = std::min(12, table.columnEdges_[1] - left - 1);
    for (int y = bottom + 2; y < image.height(); ++y) {
        bool line = run > 0;
        for (int x = left; x < left + run && line; ++x)
            line = is(image, x, y, kGridLine);
        if (line && y > table.rowEdges_.last() + 4)
            table.rowEdges_ << y;
    }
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
