/*
 * Shows a site check's progress in a table backed by two parallel vectors: index i means the same
 * site in rows_, in reported_ and in the table. start() empties all three and lays out pending
 * rows, addRow() replaces a row when its result comes in, and finish() turns the rows still
 * unreported into failures before it writes the summary. Each change goes into the vectors first
 * and is then drawn by fillRow(), which reads reported_ to choose the colour.
 */
#include "ui/site_check_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tomeloom {

namespace {

const QString kPending = QStringLiteral("检查中…");

}  // namespace

SiteCheckDialog::SiteCheckDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("检查网站"));
    setModal(false);
    resize(760, 320);
    auto* layout = new QVBoxLayout(this);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    table_ = new QTableWidget(0, static_cast<int>(siteCheckHeaders().size()), this);
    table_->setHorizontalHeaderLabels(siteCheckHeaders());
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(table_);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    // Closing only hides the dialog, so its rows survive and can still be filled while it is out
    // of sight.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    layout->addWidget(buttons);
}

void SiteCheckDialog::start(const QStringList& sites, const QString& keyword) {
    rows_.clear();
    reported_.clear();
    table_->setRowCount(0);
    for (const QString& site : sites) {
        SiteCheckRow row;
        row.site = site;
        row.search = row.index = row.chapter = kPending;
        rows_.push_back(row);
        reported_.push_back(false);
        table_->insertRow(table_->rowCount());
        fillRow(table_->rowCount() - 1, row);
    }
    status_->setText(QStringLiteral("正在检查每个网站（书名：%1）…").arg(keyword));
}

void SiteCheckDialog::addRow(const SiteCheckRow& row) {
    std::size_t at = 0;
    while (at < rows_.size() && rows_[at].site != row.site)
        ++at;
    // Rows are matched by site name, so a second report for a site overwrites its row. For a new
    // site `at` equals the old size, which is the index of the row appended here.
    if (at == rows_.size()) {
        rows_.push_back(row);
        reported_.push_back(true);
        table_->insertRow(table_->rowCount());
    }
    rows_[at] = row;
    reported_[at] = true;
    fillRow(static_cast<int>(at), row);
}

void SiteCheckDialog::finish() {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (reported_[i])
            continue;
        // Setting reported_ before fillRow() is what makes these rows red.
        rows_[i].search = QStringLiteral("未完成检查");
        rows_[i].index = rows_[i].chapter = rows_[i].time = QStringLiteral("--");
        rows_[i].passed = false;
        reported_[i] = true;
        fillRow(static_cast<int>(i), rows_[i]);
    }
    status_->setText(siteCheckSummary(rows_));
}

QString SiteCheckDialog::status() const {
    return status_->text();
}

void SiteCheckDialog::fillRow(int row, const SiteCheckRow& result) {
    const QStringList cells = siteCheckCells(result);
    const auto at = static_cast<std::size_t>(row);
    // A pending row keeps the normal colour whatever its `passed` holds.
    const bool failed = at < reported_.size() && reported_[at] && !result.passed;
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        // Reasons are often longer than their column.
        item->setToolTip(cells[column]);
        if (failed)
            item->setForeground(QColor(0xC0, 0x20, 0x20));
        // The table takes ownership of the item and deletes the one it replaces.
        table_->setItem(row, column, item);
    }
}

}  // namespace tomeloom
