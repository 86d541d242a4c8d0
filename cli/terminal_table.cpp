/*
 * Lays out a table in two passes: the first finds each column's greatest display width, the second
 * writes the lines padded to it.
 */
#include "cli/terminal_table.h"

#include <algorithm>

namespace tomeloom::cli {

QString alignedTable(const QStringList& header, const QList<QStringList>& rows) {
    QList<int> widths;
    const auto measure = [&widths](const QStringList& row) {
        for (int column = 0; column < row.size(); ++column) {
            // Widths grow as needed, so a row may have more cells than the header.
            if (widths.size() <= column)
                widths.append(0);
            widths[column] = std::max(widths[column], displayWidth(row[column]));
        }
    };
    measure(header);
    for (const QStringList& row : rows)
        measure(row);
    QString out;
    const auto line = [&](const QStringList& row) {
        for (int column = 0; column < row.size(); ++column) {
            out += row[column];
            // In a column 10 wide, "书名" takes 4 and gets 10 - 4 + 2 = 8 spaces.
            if (column + 1 < row.size())
                out += QString(widths[column] - displayWidth(row[column]) + 2, QLatin1Char(' '));
        }
        out += QLatin1Char('\n');
    };
    line(header);
    for (const QStringList& row : rows)
        line(row);
    return out;
}

}  // namespace tomeloom::cli
