#pragma once
// The site check's table in a window of its own: one row per site, filled in as the check job
// reports each site, and a line that sums the check up when it has ended. It does not block the
// main window; the check itself runs in a job process.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

#include "protocol/site_check.h"

class QLabel;
class QTableWidget;

namespace tomeloom {

class SiteCheckDialog : public QDialog {
    Q_OBJECT
public:
    explicit SiteCheckDialog(QWidget* parent);

    // A new check of `sites` for `keyword`: every site's row waits for its result.
    void start(const QStringList& sites, const QString& keyword);
    // A site's result, in its row (a site the check found that the list lacked gets a new one).
    void addRow(const SiteCheckRow& row);
    // The check has ended; a site that never reported counts as failed.
    void finish();

    QTableWidget* table() const { return table_; }
    QString status() const;

private:
    void fillRow(int row, const SiteCheckRow& result);

    QLabel* status_ = nullptr;
    QTableWidget* table_ = nullptr;
    std::vector<SiteCheckRow> rows_;
    std::vector<bool> reported_;
};

}  // namespace tomeloom
