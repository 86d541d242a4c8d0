// The download manager half of MyMainWindow: the download table, the history file and closing.
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidgetItem>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "common/log.h"
#include "platform/file_attributes.h"
#include "platform/message_box.h"
#include "platform/text_editor.h"
#include "protocol/download_control.h"
#include "protocol/download_turn.h"
#include "store/history_file.h"
#include "store/record_names.h"
#include "ui/chapter_count_reader.h"
#include "ui/my_main_window.h"
#include "ui/row_record.h"
#include "ui/window_settings.h"

namespace tomeloom {

namespace {

const QString kHistoryPath = QStringLiteral("history.dat");

const QString kWaitingText = QStringLiteral("等待中");

bool wasCancelled(const protocol::DownloadRecord& record) {
    return record.cancelled == true;
}

// The state a finished or failed record shows; a download the user stopped says so.
QString stateText(const protocol::DownloadRecord& record, int flag) {
    return downloadStateText(flag, wasCancelled(record));
}

// A final record's members beyond the download record's own, kept with the window's record (and
// so in history.dat) as the job sends them: each one it sends, and none it does not.
// The count of new chapters only answers an update and stays out.
void takeOutcome(protocol::DownloadRecord& record, const protocol::DownloadRecord& final) {
    record.missing = final.missing;
    record.missingChapters = final.missingChapters;
    record.missingReasons = final.missingReasons;
    record.cancelled = final.cancelled;
    record.failureReason = final.failureReason;
    record.novelDetails = final.novelDetails;
}

// What the box says of a final record: the outcome's own line, then what explains it.
QString outcomeText(const QString& name, const protocol::DownloadRecord& data, int flag) {
    if (flag == Failed) {
        const QString reason = data.failureReason.value_or(QString());
        const QString failed = QStringLiteral("%1下载失败").arg(name);
        return reason.isEmpty() ? failed : failed + QLatin1Char('\n') + reason;
    }
    // An update says what it found: nothing, in place of "下载完成", or how many chapters.
    if (data.newChapters == 0)
        return QStringLiteral("%1没有新章节").arg(name);
    QString done = QStringLiteral("%1下载完成").arg(name);
    if (data.newChapters)
        done += QStringLiteral("\n新增 %1 章").arg(static_cast<int>(*data.newChapters));
    // The book is there all the same; only the EPUB that the settings asked for is not.
    if (data.epubError)
        done += QStringLiteral("\nEPUB 导出失败：%1").arg(*data.epubError);
    return done;
}

QTableWidgetItem* centredItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

void reportHistoryFailure(const QString& text) {
    echo(text);
    log(text);
}

}  // namespace

void MyMainWindow::read_history() {
    HistoryRead read = readHistoryFile(kHistoryPath);
    if (!read.error.isEmpty()) {
        reportHistoryFailure(read.error);
        historyUnusable_ = read.unusable;
        return;
    }
    novelDatas = withOutsideNames(std::move(read.records));
    for (auto record = novelDatas.begin(); record != novelDatas.end(); ++record)
        seenRecords_[record.key()] = protocol::recordStartTime(record.value());
    // Each record goes in above the one before it. Inserting the rows one at a time at the top
    // costs time in the square of their number (every row button is shifted each time), so the
    // rows that loading will fill are made in one step and filled from the bottom up.
    // Each record is found under its own name without a search along the map (which, once per
    // record, made loading quadratic in the history's size).
    std::vector<protocol::DownloadRecord> shown;
    QString stopped;
    try {
        for (auto record = novelDatas.begin(); record != novelDatas.end(); ++record)
            if (auto row = historyRowRecord(record.value(), &record.key()))
                shown.push_back(std::move(*row));
    } catch (const std::exception& error) {
        // Loading stops at this record, once the rows before it show.
        stopped = QString::fromUtf8(error.what());
    }
    const int rows = static_cast<int>(shown.size());
    tableWidget->model()->insertRows(0, rows);
    for (int i = 0; i < rows; ++i)
        showHistoryRow(shown[i], rows - 1 - i);
    // The records read stay in the map and are written back at close.
    if (!stopped.isEmpty())
        reportHistoryFailure(stopped);
    std::vector<int> all(tableWidget->rowCount());
    std::iota(all.begin(), all.end(), 0);
    setChapterCells(all);
}

void MyMainWindow::setChapterCells(const std::vector<int>& rows) {
    std::vector<ChapterCountQuery> queries;
    for (int row : rows) {
        const QTableWidgetItem* name = tableWidget->item(row, 0);
        const auto record = name ? novelDatas.find(toUtf8(name->text())) : novelDatas.end();
        if (record == novelDatas.end())
            continue;
        const protocol::DownloadRecord shown = recordOf(*record);
        queries.push_back({name->text(), shown.startTime.value_or(QString()),
                           shown.novelSource.value_or(QString()),
                           shown.novelUrl.value_or(QString())});
    }
    if (queries.empty())
        return;
    if (!chapterCountReader_) {
        chapterCountReader_ = new ChapterCountReader(this);
        connect(chapterCountReader_, &ChapterCountReader::countsRead, this,
                &MyMainWindow::showChapterCounts);
        connect(chapterCountReader_, &ChapterCountReader::readFailed, this,
                [](const QString& error) {
                    // The list shows without its chapter counts.
                    echo(QStringLiteral("无法读取书库：%1").arg(error));
                });
    }
    chapterCountReader_->read(std::move(queries));
}

void MyMainWindow::showChapterCounts(const QVector<ChapterCountAnswer>& counts) {
    for (const ChapterCountAnswer& count : counts) {
        // A row deleted or downloaded again since it was asked for is not this answer's any more.
        const int row = rowShowing(count.name, count.startTime);
        if (row < 0)
            continue;
        const QString text = QStringLiteral("%1/%2").arg(count.fetched).arg(count.total);
        QTableWidgetItem* cell = tableWidget->item(row, DownloadListView::kChaptersColumn);
        if (!cell)
            tableWidget->setItem(row, DownloadListView::kChaptersColumn, centredItem(text));
        else if (cell->text() != text)
            cell->setText(text);
    }
}

std::optional<protocol::DownloadRecord> MyMainWindow::historyRowRecord(
    const JobMessage& entry, const std::string* storedUnder) const {
    const protocol::DownloadRecord record = requireRecord(entry);
    const QString name = requiredText(record, record.novelName, protocol::kNovelNameMember);
    const std::string key = toUtf8(name);
    std::optional<protocol::DownloadRecord> shown;
    if (storedUnder && *storedUnder == key) {
        shown = record;
    } else {
        const auto found = novelDatas.find(key);
        if (found == novelDatas.end())
            throw std::runtime_error("history.dat 中没有以 " + key + " 为名的记录");
        shown = requireRecord(*found);
    }
    const int flag = requiredFlag(*shown);
    // Only a file written by something else holds a record in progress: it gets no row.
    if (flag == InProgress)
        return std::nullopt;
    // Checked before the row goes in, so a broken record leaves no empty row behind.
    if (flag == Finished)
        requiredText(*shown, shown->novelPath, protocol::kNovelPathMember);
    return shown;
}

void MyMainWindow::addRowHistoryData(const protocol::DownloadRecord& record, int row) {
    if (const auto shown = historyRowRecord(record.toJson()))
        showHistoryRow(*shown, row);
}

void MyMainWindow::showHistoryRow(const protocol::DownloadRecord& shown, int row) {
    if (row < 0) {
        tableWidget->insertRow(0);
        row = 0;
    }
    const int flag = requiredFlag(shown);
    if (flag == Finished)
        setOpenCell(row, shown);
    tableWidget->setCellWidget(row, 6,
                               makeRowButton(QStringLiteral("删除"), &MyMainWindow::deleteRow));
    fillDownloadCells(row, shown, stateText(shown, flag), false);
    markMissingChapters(row, shown);
    markFailure(row, shown);
}

void MyMainWindow::markFailure(int row, const protocol::DownloadRecord& record) {
    if (record.downloadFlag != static_cast<int>(Failed) || wasCancelled(record))
        return;
    const QString reason = record.failureReason.value_or(QString());
    if (reason.isEmpty())
        return;
    const QString tip =
        QStringLiteral("%1下载失败\n%2").arg(record.novelName.value_or(QString()), reason);
    for (int column : {0, 1})
        if (QTableWidgetItem* item = tableWidget->item(row, column))
            item->setToolTip(tip);
}

void MyMainWindow::setOpenCell(int row, const protocol::DownloadRecord& record) {
    const QString path = requiredText(record, record.novelPath, protocol::kNovelPathMember);
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        tableWidget->setCellWidget(
            row, 5, makeRowButton(QStringLiteral("打开"), &MyMainWindow::thread_OpenFile));
    } else {
        tableWidget->setItem(row, 5, centredItem(QStringLiteral("文件不存在")));
    }
}

void MyMainWindow::fillDownloadCells(int row, const protocol::DownloadRecord& record,
                                     const QString& state, bool centredEndTime) {
    // A record missing a text gets its row filled up to that text.
    try {
        tableWidget->setItem(row, 0,
                             new QTableWidgetItem(requiredText(record, record.novelName,
                                                               protocol::kNovelNameMember)));
        tableWidget->setItem(row, 1, centredItem(state));
        auto* startTime = new QTableWidgetItem(
            requiredText(record, record.startTime, protocol::kStartTimeMember));
        // The time in full wherever a font still cuts it short.
        startTime->setToolTip(startTime->text());
        tableWidget->setItem(row, 2, startTime);
        // The row is found by the download's key from here on, whatever the rest of the record.
        rowIndex_->place({tableWidget->item(row, 0)->text(), startTime->text()}, row);
        const QString endTime = requiredText(record, record.endTime, protocol::kEndTimeMember);
        QTableWidgetItem* end =
            centredEndTime ? centredItem(endTime) : new QTableWidgetItem(endTime);
        end->setToolTip(endTime);
        tableWidget->setItem(row, 3, end);
        tableWidget->setItem(row, 4,
                             centredItem(requiredText(record, record.size, protocol::kSizeMember)));
        tableWidget->setItem(row, DownloadListView::kSiteColumn,
                             centredItem(record.novelSource.value_or(QString())));
        if (!tableWidget->item(row, DownloadListView::kChaptersColumn))
            tableWidget->setItem(row, DownloadListView::kChaptersColumn,
                                 centredItem(QStringLiteral("--")));
    } catch (const std::exception& error) {
        echo(QString::fromUtf8(error.what()));
    }
}

void MyMainWindow::addRowData(const protocol::DownloadRecord& data) {
    try {
        const QString name = requiredText(data, data.novelName, protocol::kNovelNameMember);
        const std::string key = toUtf8(name);
        const int flag = requiredFlag(data);
        const auto stored = novelDatas.find(key);
        const bool known = stored != novelDatas.end();
        protocol::DownloadRecord record;
        if (known) {
            record = recordOf(*stored);
            if (data.endTime)
                record.endTime = data.endTime;
            if (data.size)
                record.size = data.size;
            if (data.novelPath)
                record.novelPath = data.novelPath;
            record.downloadFlag = data.downloadFlag;
            if (flag != InProgress)
                takeOutcome(record, data);
            *stored = record.toJson();
        }
        if (flag == InProgress) {
            if (pendingRows_ > 0)
                --pendingRows_;
            if (!known)
                return;
            // The copies come back in the order the downloads were queued, so each is the newest
            // download shown: on top, above every row there is.
            const int row = 0;
            tableWidget->insertRow(row);
            const bool waiting = waitingDownloads_.contains(name) &&
                                 waitingDownloads_.value(name).startTime == record.startTime;
            fillDownloadCells(row, record, waiting ? kWaitingText : downloadStateText(flag), true);
            return;
        }
        waitingDownloads_.remove(name);
        if (known)
            paces_.remove(name + QLatin1Char('\n') + record.startTime.value_or(QString()));
        // A book of "全部检查更新" is told in the run's one box instead.
        const bool ofLibraryUpdate = takeLibraryUpdateAnswer(data);
        // The row first: the box comes a moment later, and never hides the row's news.
        // A record deleted (through an older row of the same name) while the download ran has no
        // row any more; the word of its outcome is all there is to show.
        const int row = known ? finalRecordRow(record) : -1;
        if (row >= 0) {
            if (flag == Finished)
                setOpenCell(row, record);
            tableWidget->setCellWidget(
                row, 6, makeRowButton(QStringLiteral("删除"), &MyMainWindow::deleteRow));
            fillDownloadCells(row, record, stateText(record, flag), true);
            markMissingChapters(row, record);
            markFailure(row, record);
            setChapterCells({row});
        }
        // The summary comes once the last book's row shows its outcome.
        if (ofLibraryUpdate) {
            endLibraryUpdateIfDone();
            return;
        }
        if (flag == Failed && wasCancelled(data)) {
            // The user stopped it: the row says so, and a line below the tables, no box.
            statusbar->showMessage(QStringLiteral("%1已取消下载").arg(name), 10000);
            return;
        }
        tellOutcome(flag == Finished ? QMessageBox::Information : QMessageBox::Warning,
                    outcomeText(name, data, flag));
    } catch (const std::exception& error) {
        echo(QString::fromUtf8(error.what()));
    }
}

int MyMainWindow::finalRecordRow(const protocol::DownloadRecord& record) const {
    const int row =
        rowShowing(record.novelName.value_or(QString()), record.startTime.value_or(QString()));
    if (row >= 0)
        return row;
    // A record put back under its name after its row went (no download of this window makes
    // one) has only its own row number to say where it shows.
    if (!record.rowNum)
        return -1;
    const std::int64_t counted = *record.rowNum;
    return counted >= 0 && counted < tableWidget->rowCount() ? static_cast<int>(counted) : -1;
}

void MyMainWindow::addDownloadTurn(const protocol::DownloadTurn& turn) {
    const QString& name = turn.novelName;
    const QString& startTime = turn.startTime;
    const bool waiting = !turn.started;
    if (waiting)
        waitingDownloads_.insert(name, {startTime, turn.mode.value_or(QString())});
    else
        waitingDownloads_.remove(name);
    // The row of a download of this run that is still in progress; a row that has not come yet
    // picks the state up when it does.
    const int row = runningRow(name, startTime);
    if (row < 0)
        return;
    const QString text = waiting ? kWaitingText : downloadStateText(InProgress);
    // The item stays, and with it the progress the job may have reported already.
    if (QTableWidgetItem* state = tableWidget->item(row, 1))
        state->setText(text);
    else
        tableWidget->setItem(row, 1, centredItem(text));
}

void MyMainWindow::deleteRow() {
    const int row = rowOfButton(tableWidget, 6, sender());
    if (row < 0)
        return;
    const QTableWidgetItem* nameItem = tableWidget->item(row, 0);
    if (nameItem) {
        const std::string name = toUtf8(nameItem->text());
        const auto record = novelDatas.find(name);
        if (record != novelDatas.end()) {
            std::string& seen = seenRecords_[name];
            seen = std::max(seen, protocol::recordStartTime(*record));
            novelDatas.erase(record);
        }
    }
    rowIndex_->forgetRow(row);
    tableWidget->removeRow(row);
    // The row number also counts the rows of queued downloads that have not shown up yet.
    shiftRowNumbers(row + pendingRows_, -1);
}

void MyMainWindow::shiftRowNumbers(std::optional<std::int64_t> above, int by) {
    for (JobMessage& json : novelDatas) {
        auto record = protocol::DownloadRecord::fromJson(json);
        if (!record || !record->rowNum || (above && *record->rowNum <= *above))
            continue;
        *record->rowNum += by;
        json = record->toJson();
    }
}

void MyMainWindow::thread_OpenFile() {
    const int row = rowOfButton(tableWidget, 5, sender());
    if (row < 0)
        return;
    QString path;
    if (const QTableWidgetItem* nameItem = tableWidget->item(row, 0)) {
        const auto record = novelDatas.find(toUtf8(nameItem->text()));
        if (record != novelDatas.end())
            path = recordOf(*record).novelPath.value_or(QString());
    }
    // The worker waits for the editor; the window must not.
    std::thread([path] { openFile(path); }).detach();
}

void MyMainWindow::openFile(const QString& path) {
    try {
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            std::string error;
            if (!platform::runTextEditor(std::filesystem::path(path.toStdU16String()), &error))
                echo(QString::fromStdString(error));
        } else {
            platform::showMessageBox(toUtf8(QStringLiteral("文件不存在")),
                                     toUtf8(QStringLiteral("警告")),
                                     platform::MessageBoxIcon::Warning);
        }
    } catch (const std::exception& error) {
        echo(QString::fromUtf8(error.what()));
    }
}

void MyMainWindow::write_history() {
    for (auto it = novelDatas.begin(); it != novelDatas.end();) {
        if (recordOf(*it).downloadFlag == static_cast<int>(InProgress))
            it = novelDatas.erase(it);
        else
            ++it;
    }
    QString error;
    if (!saveHistory(&error)) {
        reportHistoryFailure(error);
        // Standard output is nowhere to be seen on a desktop; the user must learn that the
        // downloads of this run are not remembered before the window goes.
        QMessageBox::warning(
            this, QStringLiteral("提示"),
            QStringLiteral("下载记录未能保存到 %1\n%2")
                .arg(QDir::toNativeSeparators(QFileInfo(kHistoryPath).absoluteFilePath()), error));
    }
}

bool MyMainWindow::saveHistory(QString* error) {
    const HistoryFileLock lock(kHistoryPath);
    if (!lock.locked()) {
        *error = QStringLiteral("%1: 另一个程序正在写入下载记录").arg(kHistoryPath);
        return false;
    }
    if (historyUnusable_) {
        // Overwriting would lose whatever the unreadable file still holds.
        if (!keepUnusableHistory(kHistoryPath, error))
            return false;
        historyUnusable_ = false;
        reportHistoryFailure(
            QStringLiteral("history.dat 无法读取，原内容已另存为 history.dat.bad"));
    } else if (QFileInfo::exists(kHistoryPath)) {
        // A command-line download may have added its record since the window read the file.
        const HistoryRead onDisk = readHistoryFile(kHistoryPath);
        if (onDisk.error.isEmpty())
            novelDatas =
                mergeHistory(std::move(novelDatas), withOutsideNames(onDisk.records), seenRecords_);
    }
    QString notice;
    if (!saveHistoryFile(kHistoryPath, novelDatas, error, &notice))
        return false;
    // The history is written; a file left visible is only logged.
    if (!notice.isEmpty())
        reportHistoryFailure(notice);
    return true;
}

void MyMainWindow::closeEvent(QCloseEvent* event) {
    int unfinished = 0;
    for (const JobMessage& record : novelDatas)
        if (recordOf(record).downloadFlag == static_cast<int>(InProgress))
            ++unfinished;
    const QString text =
        unfinished > 0 ? QStringLiteral("还有%1本小说没有下载完成，程序将会在窗口关闭之后继续下载")
                             .arg(unfinished)
                       : QStringLiteral("你想要关闭窗口吗？");
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("关闭提示"));
    box.setText(text);
    const QPushButton* yes = box.addButton(QStringLiteral("确定"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::NoRole);
    box.exec();
    if (box.clickedButton() != yes) {
        event->ignore();
        return;
    }
    putStopMessages();
    write_history();
    saveWindowSettings(*this, *this);
    event->accept();
}

}  // namespace tomeloom
