#pragma once
// The download table as the user arranges it: sorted by the header last clicked (ascending,
// descending, then back to the table's own order, newest on top) and narrowed to the rows whose
// name, site or state hold every word of the filter box.
//
// Rows are only moved and hidden in the view, through its vertical header: the table's own rows
// stay where the records' row numbers count them, so a row number, a button, a menu and a job's
// record all still find the same row whatever the user sees.
#include <QObject>
#include <QVector>

class QLineEdit;
class QTableWidget;

namespace tomeloom {

class DownloadListView : public QObject {
    Q_OBJECT
public:
    // The columns after the seven the table was drawn with; shown beside the ones they belong to.
    static constexpr int kSiteColumn = 7;
    static constexpr int kChaptersColumn = 8;

    DownloadListView(QTableWidget* table, QLineEdit* filter);

    // The column sorted by, or -1 for the table's own order.
    int sortColumn() const { return column_; }
    Qt::SortOrder sortOrder() const { return order_; }
    void sortBy(int column, Qt::SortOrder order);
    // Sorts and filters again now (changes of the table are taken in at the next turn of the
    // event loop, all at once).
    void apply();

private:
    void headerClicked(int column);
    void schedule();
    bool matches(int row, const QStringList& words) const;
    QVector<int> sortedRows() const;
    void sizeColumns();

    QTableWidget* table_;
    QLineEdit* filter_;
    int column_ = -1;
    Qt::SortOrder order_ = Qt::AscendingOrder;
    bool scheduled_ = false;
};

}  // namespace tomeloom
