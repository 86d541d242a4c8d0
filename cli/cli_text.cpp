/*
 * Builds terminal text and leaves the printing to its callers: a table padded into columns and a
 * one-line download progress. The table takes two passes over the same rows, since a cell can be
 * padded only once the widest cell of its column is known.
 */
#include "cli/cli_text.h"

#include <algorithm>

#include "protocol/download_control.h"

namespace tomeloom::cli {

QString alignedTable(const QStringList& header, const QList<QStringList>& rows) {
    QList<int> widths;
    const auto measure = [&widths](const QStringList& row) {
        for (int column = 0; column < row.size(); ++column) {
            // Rows may differ in length; the list grows to the longest one, so `line` finds a
            // width for each cell it pads.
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
            // In a column 6 wide, a cell of width 4 gets 6 - 4 + 2 = 4 spaces.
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

QString progressLine(const ProgressFigures& figures, int barWidth) {
    const int ended = figures.done + figures.failed;
    // Failed chapters fill the bar too: 900 done and 100 failed of 2000 give 1000 * 24 / 2000 = 12
    // cells. A total of 0 gives an empty bar instead of a division by zero.
    const int filled =
        figures.total > 0 ? std::clamp(ended * barWidth / figures.total, 0, barWidth) : 0;
    QString line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(barWidth - filled, QLatin1Char('-')) + QStringLiteral("] ") +
                   QStringLiteral("%1/%2").arg(figures.done).arg(figures.total);
    if (figures.failed > 0)
        line += QStringLiteral("（失败 %1）").arg(figures.failed);
    const QString pace = figures.pagesPerSecond < 0
                             ? QStringLiteral("--")
                             : QString::number(figures.pagesPerSecond, 'f', 1);
    if (figures.throttledSeconds > 0)
        return line + QStringLiteral("  ") + throttledText(figures.throttledSeconds);
    line += QStringLiteral("  %1 页/秒  剩余 %2").arg(pace, durationText(figures.secondsLeft));
    return line;
}

}  // namespace tomeloom::cli
