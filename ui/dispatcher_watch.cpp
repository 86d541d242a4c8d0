// The window's watch over its dispatcher. Without a dispatcher nothing the window asks for is ever
// done: every later search would keep its mask up for good. So a dispatcher that ended before
// the user closed the window is replaced at once, and the user is told.
#include <QMessageBox>
#include <QTableWidgetItem>
#include <QTimer>

#include "common/clock.h"
#include "common/log.h"
#include "platform/message_queue.h"
#include "protocol/download_control.h"
#include "protocol/proxy_password_message.h"
#include "ui/my_main_window.h"
#include "ui/row_record.h"

namespace tomeloom {

void MyMainWindow::watchDispatcher(DispatcherWatch watch, int intervalMs) {
    dispatcherWatch_ = std::move(watch);
    if (!dispatcherTimer_) {
        dispatcherTimer_ = new QTimer(this);
        connect(dispatcherTimer_, &QTimer::timeout, this, &MyMainWindow::checkDispatcher);
    }
    dispatcherTimer_->start(intervalMs);
}

void MyMainWindow::checkDispatcher() {
    // After the stop message the dispatcher ends as it should.
    if (stopSent_ || !dispatcherWatch_.hasEnded || !dispatcherWatch_.restart) {
        if (dispatcherTimer_)
            dispatcherTimer_->stop();
        return;
    }
    if (!dispatcherWatch_.hasEnded())
        return;
    // What is put for the dispatcher from now on waits for the new one to take it.
    platform::awaitNewReader(download_quequ.endpoint());
    QString error;
    const bool restarted = dispatcherWatch_.restart(&error);
    const QString text = restarted
                             ? QStringLiteral("后台进程意外结束，已重新启动")
                             : QStringLiteral("后台进程意外结束，无法重新启动：%1").arg(error);
    echo(text);
    log(text);
    // The request of a pending search may have gone with the old dispatcher, and then no answer
    // ever comes; the user can search again. Should the answer come after all, it still fills
    // the table.
    if (loading_mask)
        loading_mask->hide();
    // The new dispatcher knows no password yet; it must have it before any job it starts.
    if (restarted && !proxyPassword_.isEmpty())
        download_quequ.put(encodeMessage(makeProxyPasswordMessage(proxyPassword_)));
    if (restarted)
        requeueWaitingDownloads();
    else
        failWaitingDownloads(QStringLiteral("后台进程意外结束，无法重新启动：%1").arg(error));
    if (!restarted) {
        // Nothing left to watch; trying again at every tick would only repeat the failure.
        dispatcherTimer_->stop();
    } else if (restartTold_) {
        // The user knows already; a box at every restart would only stand in the way.
        return;
    }
    restartTold_ = true;
    tellOutcome(QMessageBox::Warning, text);
}

// The downloads the dead dispatcher held back went with it; the rows that still say so are
// those. A download it had started runs on in its own process and reports as before.
void MyMainWindow::requeueWaitingDownloads() {
    for (auto it = waitingDownloads_.begin(); it != waitingDownloads_.end();) {
        const QString name = it.key();
        const int row = runningRow(name, it->startTime);
        if (row < 0) {
            ++it;
            continue;
        }
        protocol::DownloadRecord request = recordOf(novelDatas[toUtf8(name)]);
        if (!it->mode.isEmpty())
            request.mode = it->mode;
        it = waitingDownloads_.erase(it);
        download_quequ.put(encodeMessage(request.toJson()));
        log(QStringLiteral("等待中的下载已交给新的后台进程：%1").arg(name));
        // The new dispatcher starts it, or says again that it waits.
        if (QTableWidgetItem* state = tableWidget->item(row, 1))
            state->setText(QStringLiteral("下载中"));
    }
}

void MyMainWindow::failWaitingDownloads(const QString& reason) {
    for (auto it = waitingDownloads_.begin(); it != waitingDownloads_.end();) {
        const QString name = it.key();
        const int row = runningRow(name, it->startTime);
        it = waitingDownloads_.erase(it);
        if (row < 0)
            continue;
        JobMessage& stored = novelDatas[toUtf8(name)];
        protocol::DownloadRecord record = recordOf(stored);
        record.downloadFlag = static_cast<int>(Failed);
        record.endTime = currentTimeText();
        record.failureReason = reason;
        stored = record.toJson();
        log(QStringLiteral("小说下载失败：%1（%2）").arg(name, reason));
        tableWidget->setCellWidget(row, 6,
                                   makeRowButton(QStringLiteral("删除"), &MyMainWindow::deleteRow));
        fillDownloadCells(row, record, QStringLiteral("下载失败"), true);
        markFailure(row, record);
    }
}

}  // namespace tomeloom
