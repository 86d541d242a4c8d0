/*
 * Lays out terminal text by the columns it takes up, not by its number of characters. displayWidth
 * is the measure the table's padding rests on; the progress line's bar is plain ASCII and needs
 * only arithmetic.
 */
#include "app/cli_text.h"

#include <QStringView>
#include <algorithm>

#include "common/download_control.h"

namespace tomeloom::cli {
namespace {

bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool isZeroWidth(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
           category == QChar::Other_Format || c == 0x200B;
}

}  // namespace

// Works on whole code points, so a surrogate pair is measured once. A Chinese character counts 2
// and a combining mark 0: "书a" is 3 columns wide.
int displayWidth(const QString& text) {
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        if (isZeroWidth(c))
            continue;
        width += isWide(c) ? 2 : 1;
    }
    return width;
}

// Goes over all rows twice, since no line can be padded before the widest cell of each column is
// known. With cells 4 and 6 columns wide, the first gets 4 spaces and the second 2. A row's last
// cell gets none.
QString alignedTable(const QStringList& header, const QList<QStringList>& rows) {
    QList<int> widths;
    const auto measure = [&widths](const QStringList& row) {
        for (int column = 0; column < row.size(); ++column) {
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
    // Failed chapters fill the bar too, as they are no longer waited for. With 30 done, 5 failed,
    // 100 in total and a width of 20, 35 * 20 / 100 gives 7 marks. A total of 0 leaves the bar
    // empty.
    const int ended = figures.done + figures.failed;
    const int filled =
        figures.total > 0 ? std::clamp(ended * barWidth / figures.total, 0, barWidth) : 0;
    QString line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(barWidth - filled, QLatin1Char('-')) + QStringLiteral("] ") +
                   QStringLiteral("%1/%2").arg(figures.done).arg(figures.total);
    if (figures.failed > 0)
        line += QStringLiteral("（失败 %1）").arg(figures.failed);
    // A negative pace means that none is known yet.
    const QString pace = figures.pagesPerSecond < 0
                             ? QStringLiteral("--")
                             : QString::number(figures.pagesPerSecond, 'f', 1);
    // While throttled, the notice takes the place of pace and time left.
    if (figures.throttledSeconds > 0)
        return line + QStringLiteral("  ") + throttledText(figures.throttledSeconds);
    line += QStringLiteral("  %1 页/秒  剩余 %2").arg(pace, durationText(figures.secondsLeft));
    return line;
}

}  // namespace tomeloom::cli
