#include "ui/download_list_view.h"

#include <QCollator>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <numeric>
#include <variant>

#include "catalogue/novel_source_data.h"
#include "protocol/download_control.h"
#include "ui/readability.h"
#include "ui/window_styles.h"

namespace tomeloom {

namespace {

constexpr int kNameColumn = 0;
constexpr int kStateColumn = 1;
constexpr int kSizeColumn = 4;
constexpr int kOpenColumn = 5;
constexpr int kDeleteColumn = 6;

QString cellText(const QTableWidget* table, int row, int column) {
    if (const QTableWidgetItem* item = table->item(row, column))
        return item->text();
    if (const auto* button = qobject_cast<const QPushButton*>(table->cellWidget(row, column)))
        return button->text();
    return QString();
}

// "12.34 KB", "1.5 MB" in bytes; -1 for "--" and whatever is no size.
double sizeBytes(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^\\s*([0-9.]+)\\s*([KMG]?B)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return -1;
    const QString unit = match.captured(2).toUpper();
    const double scale = unit == QLatin1String("GB")   ? 1024.0 * 1024 * 1024
                         : unit == QLatin1String("MB") ? 1024.0 * 1024
                         : unit == QLatin1String("KB") ? 1024.0
                                                       : 1.0;
    return match.captured(1).toDouble() * scale;
}

// "120/2000" by the chapters fetched, then by all; -1 for "--".
std::pair<int, int> chapterCounts(const QString& text) {
    const int slash = text.indexOf(QLatin1Char('/'));
    bool fetched = false;
    bool total = false;
    const int done = text.left(slash).toInt(&fetched);
    const int all = slash >= 0 ? text.mid(slash + 1).toInt(&total) : 0;
    return fetched ? std::pair(done, total ? all : 0) : std::pair(-1, -1);
}

}  // namespace

DownloadListView::DownloadListView(QTableWidget* table, QLineEdit* filter)
    : QObject(table), table_(table), filter_(filter) {
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    connect(header, &QHeaderView::sectionClicked, this, &DownloadListView::headerClicked);
    // The new columns beside the ones they belong to; their numbers stay after the drawn seven.
    header->moveSection(header->visualIndex(kSiteColumn), 1);
    // The chapters beside the state, whose bar leaves the counts to them once the pace is known.
    header->moveSection(header->visualIndex(kChaptersColumn),
                        header->visualIndex(kStateColumn) + 1);
    sizeColumns();

    connect(filter_, &QLineEdit::textChanged, this, &DownloadListView::apply);
    QAbstractItemModel* model = table_->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &DownloadListView::schedule);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to, const QVector<int>& roles) {
                // A progress message changes only its cell's bar: nothing to sort or filter.
                if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole))
                    return;
                const bool filtered = !filter_->text().trimmed().isEmpty();
                for (int column = from.column(); column <= to.column(); ++column) {
                    if (column == column_ ||
                        (filtered && (column == kNameColumn || column == kStateColumn ||
                                      column == kSiteColumn))) {
                        schedule();
                        return;
                    }
                }
            });
}

void DownloadListView::sizeColumns() {
    QHeaderView* header = table_->horizontalHeader();
    table_->ensurePolished();
    const QFontMetrics metrics(table_->font());
    const QFontMetrics headerMetrics(header->font());
    // Around an item's text, as the item views draw it.
    const int margin =
        2 * (table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 1) + 1;
    // Room for the header's text, its padding and the sort arrow.
    const auto headerWidth = [&](int column) {
        const QTableWidgetItem* item = table_->horizontalHeaderItem(column);
        const int arrow = header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
        return headerMetrics.horizontalAdvance(item ? item->text() : QString()) + 2 * 3 + arrow + 8;
    };
    const auto textWidth = [&](const QString& text) {
        return metrics.horizontalAdvance(text) + margin + 1;
    };
    // A row button: its text in the buttons' own size, their side margins, border and rounded
    // ends.
    QFont buttonFont = table_->font();
    buttonFont.setPointSizeF(9);
    const auto buttonWidth = [&](const QString& text) {
        return QFontMetrics(buttonFont).horizontalAdvance(text) + 2 * kDownloadRowButtonSideMargin +
               2 + 2 * 8;
    };
    QString widestSite;
    for (const QString& site : novel_source().keys())
        if (metrics.horizontalAdvance(site) > metrics.horizontalAdvance(widestSite))
            widestSite = site;
    // The widest of what each column shows; a site holds a download back two minutes at most.
    const std::pair<int, int> widths[] = {
        {kStateColumn,
         std::max({textWidth(QStringLiteral("99.9 页/秒 剩余 59:59")),
                   textWidth(throttledText(120)), textWidth(QStringLiteral("下载失败"))})},
        {kSizeColumn, textWidth(QStringLiteral("1023.99 KB"))},
        {kOpenColumn,
         std::max(textWidth(QStringLiteral("文件不存在")), buttonWidth(QStringLiteral("打开")))},
        {kDeleteColumn, buttonWidth(QStringLiteral("删除"))},
        {kSiteColumn, textWidth(widestSite)},
        {kChaptersColumn, textWidth(QStringLiteral("9999/9999"))},
        {2, timeColumnWidth(*table_)},
        {3, timeColumnWidth(*table_)},
    };
    header->setMinimumSectionSize(std::max(header->minimumSectionSize(), headerWidth(0)));
    for (int column = 0; column < table_->columnCount(); ++column)
        header->setSectionResizeMode(column, QHeaderView::Interactive);
    header->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    for (const auto& [column, width] : widths)
        header->resizeSection(column, std::max(headerWidth(column), width));
    // Row numbers would count the table's own rows, not the rows the user sees sorted and
    // filtered, and take the width of a column.
    table_->verticalHeader()->hide();
    // A cut time still shows whole in its tooltip; a long name in its own.
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
}

void DownloadListView::headerClicked(int column) {
    // Ascending, descending, then the table's own order again.
    if (column != column_)
        sortBy(column, Qt::AscendingOrder);
    else if (order_ == Qt::AscendingOrder)
        sortBy(column, Qt::DescendingOrder);
    else
        sortBy(-1, Qt::AscendingOrder);
}

void DownloadListView::sortBy(int column, Qt::SortOrder order) {
    column_ = column;
    order_ = order;
    QHeaderView* header = table_->horizontalHeader();
    header->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        header->setSortIndicator(column, order);
    apply();
}

void DownloadListView::schedule() {
    if (scheduled_)
        return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        if (scheduled_)
            apply();
    });
}

QVector<int> DownloadListView::sortedRows() const {
    const int rows = table_->rowCount();
    QVector<int> order(rows);
    std::iota(order.begin(), order.end(), 0);
    if (column_ < 0)
        return order;
    using Key = std::variant<double, std::pair<int, int>, QString>;
    std::vector<Key> keys(rows);
    for (int row = 0; row < rows; ++row) {
        const QString text = cellText(table_, row, column_);
        if (column_ == kSizeColumn)
            keys[row] = sizeBytes(text);
        else if (column_ == kChaptersColumn)
            keys[row] = chapterCounts(text);
        else
            keys[row] = text;
    }
    QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    collator.setNumericMode(true);
    const auto less = [&](const Key& a, const Key& b) {
        if (const auto* text = std::get_if<QString>(&a))
            return collator.compare(*text, std::get<QString>(b)) < 0;
        return a < b;
    };
    // Equal keys keep the table's own order (newest on top) either way round.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return order_ == Qt::AscendingOrder ? less(keys[a], keys[b]) : less(keys[b], keys[a]);
    });
    return order;
}

bool DownloadListView::matches(int row, const QStringList& words) const {
    const QString text = cellText(table_, row, kNameColumn) + QLatin1Char('\n') +
                         cellText(table_, row, kSiteColumn) + QLatin1Char('\n') +
                         cellText(table_, row, kStateColumn);
    return std::all_of(words.begin(), words.end(), [&](const QString& word) {
        return text.contains(word, Qt::CaseInsensitive);
    });
}

void DownloadListView::apply() {
    scheduled_ = false;
    QHeaderView* rows = table_->verticalHeader();
    const QVector<int> order = sortedRows();
    // Only the rows out of place move, so a table already in order costs one pass.
    for (int place = 0; place < order.size(); ++place)
        if (rows->logicalIndex(place) != order[place])
            rows->moveSection(rows->visualIndex(order[place]), place);
    const QStringList words = filter_->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int row = 0; row < table_->rowCount(); ++row)
        table_->setRowHidden(row, !matches(row, words));
}

}  // namespace tomeloom
