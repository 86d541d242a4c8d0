// What a download row offers beyond its buttons: the progress bar of a running download, the mark
// of a finished book with missing chapters, and the right-click menu that cancels, continues,
// fills or updates a download, exports a finished book (off the window's thread, as TXT or EPUB)
// and opens the novels folder.
#include <QAction>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidgetItem>
#include <exception>
#include <functional>
#include <iterator>

#include "common/clock.h"
#include "common/log.h"
#include "crawler/novel_file.h"
#include "jobs/export.h"
#include "platform/folder_opener.h"
#include "protocol/download_control.h"
#include "protocol/novel_details.h"
#include "store/user_settings.h"
#include "ui/download_progress_delegate.h"
#include "ui/export_dialog.h"
#include "ui/export_runner.h"
#include "ui/my_main_window.h"
#include "ui/row_record.h"

namespace tomeloom {

namespace {

// How many titles the tooltip lists at most; the job sends at most as many.
constexpr int kMissingTitlesShown = 100;

// The window's exports run here, one runner for the window's life, made by the first export. Its
// status-bar line names the books being exported, as long as any is.
ExportRunner& exportRunnerOf(MyMainWindow& window) {
    if (auto* runner = window.findChild<ExportRunner*>(QString(), Qt::FindDirectChildrenOnly))
        return *runner;
    auto* runner = new ExportRunner(&window);
    auto* status = new QLabel(window.statusbar);
    status->setObjectName(QStringLiteral("exportStatus"));
    status->hide();
    window.statusbar->addPermanentWidget(status);
    QObject::connect(
        runner, &ExportRunner::runningChanged, status, [status](const QStringList& names) {
            status->setText(QStringLiteral("导出中…：") + names.join(QStringLiteral("、")));
            status->setVisible(!names.isEmpty());
        });
    return *runner;
}

// The record's count of missing chapters, as the row's mark and menu read it.
int missingOf(const protocol::DownloadRecord& record) {
    return static_cast<int>(record.missing.value_or(0));
}

// The lines of the book's details: what the index page said of the book. Empty when the record
// has none.
QString bookDetailsTip(const protocol::DownloadRecord& record) {
    if (!record.novelDetails)
        return QString();
    const std::optional<protocol::NovelDetails> details =
        protocol::NovelDetails::fromJson(*record.novelDetails);
    if (!details)
        return QString();
    const std::pair<const char*, const std::optional<QString>&> shown[] = {
        {"作者：", details->author},
        {"分类：", details->category},
        {"状态：", details->status},
        {"更新时间：", details->updateTime},
        {"最新章节：", details->latestChapter},
        {"简介：", details->description}};
    QStringList lines;
    for (const auto& [label, value] : shown)
        if (value && !value->isEmpty())
            lines << QString::fromUtf8(label) + *value;
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

void MyMainWindow::setDownloadRowActions() {
    qRegisterMetaType<DownloadProgress>();
    // In the tab bar's corner, where it takes no room from the list; shown with the list only.
    auto* corner = new QWidget(tabWidget);
    auto* cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(0, 0, 4, 0);
    downloadFilter = new QLineEdit(corner);
    downloadFilter->setObjectName(QStringLiteral("download_filter"));
    downloadFilter->setPlaceholderText(QStringLiteral("筛选：书名、网站或状态"));
    downloadFilter->setClearButtonEnabled(true);
    downloadFilter->setMinimumWidth(
        downloadFilter->fontMetrics().horizontalAdvance(downloadFilter->placeholderText()) + 48);
    cornerLayout->addWidget(downloadFilter);
    tabWidget->setCornerWidget(corner, Qt::TopRightCorner);
    downloadFilter->setVisible(tabWidget->currentWidget() == tab_2);
    connect(tabWidget, &QTabWidget::currentChanged, downloadFilter,
            [this] { downloadFilter->setVisible(tabWidget->currentWidget() == tab_2); });
    downloadList = new DownloadListView(tableWidget, downloadFilter);
    tableWidget->setItemDelegateForColumn(1, new DownloadProgressDelegate(tableWidget));
    tableWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableWidget, &QWidget::customContextMenuRequested, this,
            &MyMainWindow::downloadRowMenu);
}

int MyMainWindow::runningRow(const QString& name, const QString& startTime) const {
    const auto record = novelDatas.find(toUtf8(name));
    if (record == novelDatas.end() || flagOf(recordOf(*record)) != InProgress)
        return -1;
    return rowShowing(name, startTime);
}

int MyMainWindow::rowShowing(const QString& name, const QString& startTime) const {
    const auto record = novelDatas.find(toUtf8(name));
    if (record == novelDatas.end() || fromUtf8(protocol::recordStartTime(*record)) != startTime)
        return -1;
    return rowIndex_->rowOf({name, startTime});
}

void MyMainWindow::addDownloadProgress(const protocol::DownloadProgress& report) {
    const QString& name = report.novelName;
    const int row = runningRow(name, report.startTime);
    QTableWidgetItem* state = row >= 0 ? tableWidget->item(row, 1) : nullptr;
    if (!state)
        return;
    // A job that reports progress has started, whatever the dispatcher's word still on its way.
    if (waitingDownloads_.remove(name) > 0)
        state->setText(QStringLiteral("下载中"));
    DownloadProgress progress{report.done, report.total, report.failed, report.throttledSeconds};
    const DownloadPaceFigures pace = paces_[name + QLatin1Char('\n') + report.startTime].update(
        progress.done, progress.failed, progress.total,
        currentDateTime().toMSecsSinceEpoch() / 1000.0);
    progress.pagesPerSecond = pace.pagesPerSecond;
    progress.secondsLeft = pace.secondsLeft;
    state->setData(kDownloadProgressRole, QVariant::fromValue(progress));
    const QString chapters = QStringLiteral("%1/%2").arg(progress.done).arg(progress.total);
    if (QTableWidgetItem* cell = tableWidget->item(row, DownloadListView::kChaptersColumn)) {
        // Unchanged text changes nothing, so the list is not sorted again for nothing.
        if (cell->text() != chapters)
            cell->setText(chapters);
    }
}

void MyMainWindow::markMissingChapters(int row, const protocol::DownloadRecord& record) {
    // The book's details, which the job sends with its record, go over the name.
    const QString details = bookDetailsTip(record);
    if (!details.isEmpty())
        if (QTableWidgetItem* item = tableWidget->item(row, 0))
            item->setToolTip(details);
    const int missing = missingOf(record);
    if (flagOf(record) != Finished || missing <= 0)
        return;
    QString tip = QStringLiteral("缺少 %1 章：").arg(missing);
    int listed = 0;
    // Why each is missing, in the same order, where the job knew.
    const QStringList reasons = record.missingReasons.value_or(QStringList());
    for (int i = 0; record.missingChapters && i < record.missingChapters->size(); ++i) {
        if (listed == kMissingTitlesShown)
            break;
        if (listed++ > 0)
            tip += QLatin1Char('\n');
        tip += record.missingChapters->at(i);
        if (i < reasons.size() && !reasons.at(i).isEmpty())
            tip += QStringLiteral("（%1）").arg(reasons.at(i));
    }
    if (listed < missing)
        tip += listed > 0 ? QStringLiteral("\n…") : QStringLiteral("…");
    const QIcon mark = tableWidget->style()->standardIcon(QStyle::SP_MessageBoxWarning);
    for (int column : {0, 1}) {
        if (QTableWidgetItem* item = tableWidget->item(row, column)) {
            item->setToolTip(
                column == 0 && !details.isEmpty() ? details + QStringLiteral("\n\n") + tip : tip);
            if (column == 1)
                item->setIcon(mark);
        }
    }
}

void MyMainWindow::downloadAgain(int row, const char* mode) {
    const QString name = tableWidget->item(row, 0)->text();
    JobMessage& stored = novelDatas[toUtf8(name)];
    const protocol::DownloadRecord old = recordOf(stored);
    protocol::DownloadRecord again =
        protocol::DownloadRecord::started(name, old.novelUrl.value_or(QString()),
                                          old.novelSource.value_or(QString()), currentTimeText());
    // The row is this run's now, and its row number counts it as it counts a download queued in
    // this run: with the rows of queued downloads that have not shown up yet.
    again.rowNum = row + pendingRows_;
    // A book downloaded as a range goes on within it.
    again.chapterRange = old.chapterRange;
    stored = again.toJson();
    // The request is the record with its mode after every member the record has.
    protocol::DownloadRecord request = recordOf(stored);
    request.mode = QString::fromLatin1(mode);
    waitingDownloads_.remove(name);
    download_quequ.put(encodeMessage(request.toJson()));
    // The row looks as a download in progress does: no buttons until the job's record comes.
    for (int column : {5, 6}) {
        tableWidget->removeCellWidget(row, column);
        delete tableWidget->takeItem(row, column);
    }
    fillDownloadCells(row, again, QStringLiteral("下载中"), true);
}

void MyMainWindow::downloadRowMenu(const QPoint& pos) {
    // Anywhere on the row, its button cells too.
    const QModelIndex clicked = tableWidget->indexAt(pos);
    if (!clicked.isValid())
        return;
    const int row = clicked.row();
    const QTableWidgetItem* nameItem = tableWidget->item(row, 0);
    const QTableWidgetItem* startItem = tableWidget->item(row, 2);
    const QString name = nameItem ? nameItem->text() : QString();
    const QString startTime = startItem ? startItem->text() : QString();
    // An older row of a name queued again shows a record that is gone: it offers only the folder.
    const bool current = !name.isEmpty() && rowShowing(name, startTime) == row;
    const protocol::DownloadRecord record =
        current ? recordOf(novelDatas[toUtf8(name)]) : protocol::DownloadRecord{};
    const int flag = flagOf(record);

    // A second export of a book that is being exported is refused, not queued: the user sees at
    // once that the first one still runs, and may ask again with what they now want.
    const auto startExport = [](MyMainWindow& window, const ExportJob& job,
                                std::function<void(const ExportResult&)> done) {
        if (!exportRunnerOf(window).start(job, std::move(done)))
            window.tellOutcome(
                QMessageBox::Warning,
                QStringLiteral("%1正在导出，请等这次导出完成后再导出").arg(job.name));
    };

    QMenu menu;
    // Each action finds its row again: rows may come and go while the menu is open.
    auto offer = [&](const QString& text, auto act) {
        connect(menu.addAction(text), &QAction::triggered, this, [this, name, startTime, act] {
            const int at = rowShowing(name, startTime);
            if (at < 0)
                return;
            try {
                act(at);
            } catch (const std::exception& error) {
                echo(QString::fromUtf8(error.what()));
            }
        });
    };
    if (flag == InProgress) {
        offer(QStringLiteral("取消下载"), [this, name](int) {
            const protocol::DownloadRecord running = recordOf(novelDatas[toUtf8(name)]);
            if (flagOf(running) == InProgress)
                download_quequ.put(encodeMessage(protocol::DownloadCancel{
                    running.novelName.value_or(QString()),
                    running.startTime.value_or(QString()),
                    {}}.toJson()));
        });
    } else if (flag == Failed) {
        offer(QStringLiteral("继续下载"), [this](int at) { downloadAgain(at, kModeContinue); });
    } else if (flag == Finished) {
        if (missingOf(record) > 0)
            offer(QStringLiteral("补全缺失章节"), [this](int at) { downloadAgain(at, kModeFill); });
        offer(QStringLiteral("检查更新"), [this](int at) { downloadAgain(at, kModeUpdate); });
        offer(QStringLiteral("导出…"), [this, name, startExport](int) {
            const protocol::DownloadRecord finished = recordOf(novelDatas[toUtf8(name)]);
            auto* dialog = new ExportDialog(name, finished.novelSource.value_or(QString()),
                                            finished.novelUrl.value_or(QString()), this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(dialog, &QDialog::accepted, this, [this, name, dialog, startExport] {
                startExport(*this, dialog->job(), [this, name](const ExportResult& result) {
                    if (result.path.isEmpty()) {
                        echo(QStringLiteral("导出失败：%1：%2").arg(name, result.error));
                        tellOutcome(QMessageBox::Warning,
                                    QStringLiteral("%1导出失败：%2").arg(name, result.error));
                    } else {
                        tellOutcome(QMessageBox::Information,
                                    QStringLiteral("%1导出完成：%2").arg(name, result.path));
                    }
                });
            });
            dialog->open();
        });
        offer(QStringLiteral("导出 EPUB"), [this, name, startExport](int) {
            const protocol::DownloadRecord finished = recordOf(novelDatas[toUtf8(name)]);
            ExportJob job;
            job.name = name;
            job.site = finished.novelSource.value_or(QString());
            job.indexUrl = finished.novelUrl.value_or(QString());
            job.format = BookFormat::Epub;
            const UserSettings settings = loadUserSettings();
            job.options.booksFolder = settings.booksFolder;
            job.options.conversion = settings.conversion;
            startExport(*this, job, [this, name](const ExportResult& result) {
                if (result.path.isEmpty()) {
                    echo(QStringLiteral("导出 EPUB 失败：%1：%2").arg(name, result.error));
                    tellOutcome(QMessageBox::Warning,
                                QStringLiteral("%1导出 EPUB 失败：%2").arg(name, result.error));
                } else {
                    tellOutcome(QMessageBox::Information,
                                QStringLiteral("%1已导出为 EPUB：\n%2").arg(name, result.path));
                }
            });
        });
    }
    // Every row offers the whole list's update, whatever its own state.
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("全部检查更新")), &QAction::triggered, this,
            &MyMainWindow::updateAllBooks);
    connect(menu.addAction(QStringLiteral("打开所在文件夹")), &QAction::triggered, this, [] {
        const QString folder = booksFolderPath(loadUserSettings().booksFolder);
        QDir().mkpath(folder);
        if (!platform::openFolder(std::filesystem::path(folder.toStdU16String())))
            echo(QStringLiteral("无法打开文件夹 ") + folder);
    });
    menu.exec(tableWidget->viewport()->mapToGlobal(pos));
}

}  // namespace tomeloom
