#pragma once
// The status cell of a running download: a bar with the chapters done of all chapters, and once
// they are known its pace and the time it has yet in place of the counts (the chapters column
// beside it has those). The
// cell's text stays the state ("下载中"); the bar is drawn over it only while the item carries
// progress.
#include <QMetaType>
#include <QStyledItemDelegate>

namespace tomeloom {

struct DownloadProgress {
    int done = 0;
    int total = 0;
    int failed = 0;
    int throttledSeconds = 0;    // the site holds the download back this long yet
    double pagesPerSecond = -1;  // negative: not known yet
    double secondsLeft = -1;     // negative: not known yet
};

// The item data role that carries a DownloadProgress. One role, so that a progress message is one
// dataChanged of one cell: the view repaints that cell and lays nothing out again.
inline constexpr int kDownloadProgressRole = Qt::UserRole + 1;

class DownloadProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // The bar's text: "done/total", "4.5 页/秒 剩余 0:41" once the pace is known, or why nothing
    // moves while the site holds the download.
    static QString barText(const DownloadProgress& progress);
};

}  // namespace tomeloom

Q_DECLARE_METATYPE(tomeloom::DownloadProgress)
