#include "ui/download_progress_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>

#include "common/download_pace.h"
#include "protocol/download_control.h"

namespace tomeloom {

QString DownloadProgressDelegate::barText(const DownloadProgress& progress) {
    if (progress.throttledSeconds > 0)
        return throttledText(progress.throttledSeconds);
    if (progress.pagesPerSecond < 0)
        return QStringLiteral("%1/%2").arg(progress.done).arg(progress.total);
    // The counts are in the chapters column beside; the bar keeps to what only it says, so that
    // nine columns fit the window's first width.
    return QStringLiteral("%1 页/秒 剩余 %2")
        .arg(QString::number(progress.pagesPerSecond, 'f', 1), durationText(progress.secondsLeft));
}

void DownloadProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const QVariant value = index.data(kDownloadProgressRole);
    if (!value.canConvert<DownloadProgress>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const auto progress = value.value<DownloadProgress>();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    // The cell's own background and selection, without its text: the bar says it.
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    cell.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    QStyleOptionProgressBar bar;
    if (widget)
        bar.initFrom(widget);
    bar.rect = option.rect.adjusted(3, 3, -3, -3);
    bar.state = option.state | QStyle::State_Horizontal;
    bar.palette = option.palette;
    bar.fontMetrics = option.fontMetrics;
    bar.direction = option.direction;
    // An index not read yet (no total) shows an empty bar rather than a busy one that would need
    // repainting on its own.
    bar.minimum = 0;
    bar.maximum = std::max(progress.total, 1);
    bar.progress = std::clamp(progress.done, 0, bar.maximum);
    bar.text = barText(progress);
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

}  // namespace tomeloom
