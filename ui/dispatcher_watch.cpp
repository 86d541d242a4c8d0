// The window's watch over its dispatcher. Without a dispatcher nothing the window asks for is ever
// done: every later search would keep its mask up for good. So a dispatcher that ended before
// the user closed the window is replaced at once, and the user is told.
#include <QMessageBox>
#include <QTimer>

#include "common/log.h"
#include "ui/my_main_window.h"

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
    if (!restarted) {
        // Nothing left to watch; trying again at every tick would only repeat the failure.
        dispatcherTimer_->stop();
    } else if (restartTold_) {
        // The user knows already; a box at every restart would only stand in the way.
        return;
    }
    restartTold_ = true;
    QMessageBox::warning(this, QStringLiteral("提示"), text);
}

}  // namespace tomeloom
