// The window with a real dispatcher process behind it, killed while downloads wait for their
// turn: what the window does with the rows that say "等待中".
#include <gtest/gtest.h>

#include <signal.h>

#include <QPushButton>
#include <QTableWidgetItem>
#include <chrono>
#include <memory>

#include "backend/main_run.h"
#include "common/working_files.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "protocol/download_control.h"
#include "tests/app/process_kit.h"
#include "tests/testing/temp_dir.h"
#include "tests/ui/window_fixture.h"

using tomeloom::JobMessage;
using tomeloom_test::BoxAnswerer;
using tomeloom_test::waitUntil;

namespace {

// One more than may run at once, so exactly one download has to wait. With a limit of 4 this is 5:
// books 0 to 3 take the running places and book 4, the one last() names, waits.
constexpr int kDownloads = tomeloom::kMaxRunningDownloads + 1;

QString logText() {
    return QString::fromUtf8(testing_support::readDailyLogs());
}

// Joins a window, a dispatcher process and a site that holds requests through two queues. A test
// hands its own restart callbacks to watchDispatcher, then calls queueDownloads, then
// killDispatcher, and reads the outcome from the window's table.
class DispatcherRestart : public ::testing::Test {
protected:
    DispatcherRestart()
        : download_quequ(folder.endpoint("download")), result_quequ(folder.endpoint("result")) {
        tomeloom::prepareWorkingFiles();
        window = std::make_unique<tomeloom::MyMainWindow>(download_quequ, result_quequ);
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(startDispatcher());
    }
    // The order matters. A stopped dispatcher waits for its jobs, so the site must let go of their
    // requests first or waitForProcess would hang. The handle is invalid when a restart callback
    // emptied it and started nothing; then there is no process to stop or wait for.
    ~DispatcherRestart() override {
        site.releaseAll();
        if (dispatcher.valid()) {
            download_quequ.put(tomeloom::encodeMessage(tomeloom::makeStopMessage()));
            platform::waitForProcess(dispatcher);
        }
        window.reset();
    }

    // Returns false and leaves the dispatcher member as it was when the process cannot be started;
    // the reason is passed on only if the caller gave a place for it. Without spare jobs, each job
    // process is started for a message that has come.
    bool startDispatcher(QString* error = nullptr) {
        std::string reason;
        auto child = platform::startProgram(
            TOMELOOM_EXE,
            {"--tomeloom-role=dispatcher", "--tomeloom-download-queue=" + download_quequ.endpoint(),
             "--tomeloom-result-queue=" + result_quequ.bindReader().endpoint(),
             "--tomeloom-spare-jobs=0"},
            &reason);
        if (!child) {
            if (error)
                *error = QString::fromStdString(reason);
            return false;
        }
        dispatcher = *child;
        return true;
    }

    // Queues kDownloads downloads from a search's hits, as the user does; the site holds every
    // request, so the first ones run on while the last waits for its turn.
    void queueDownloads() {
        tomeloom::HitList hits;
        for (int i = 0; i < kDownloads; ++i)
            hits.append({name(i),
                         QString::fromStdString(site.url("/book/" + std::to_string(i) + "/")),
                         QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        // The hits go in on the result queue as a search's answer would, so no search has to run;
        // the window fills its table from the event loop, hence the wait for the rows.
        result_quequ.put(tomeloom::encodeMessage(tomeloom::makeSearchResult(hits)));
        ASSERT_TRUE(waitUntil([&] { return window->searchResultTable->rowCount() == kDownloads; }));
        window->novel_source = QStringLiteral("笔趣阁_la");
        // The hits are shown last on top: the first one queued is the bottom row.
        for (int row = kDownloads - 1; row >= 0; --row)
            qobject_cast<QPushButton*>(window->searchResultTable->cellWidget(row, 5))->click();
        // All running places must be taken before the last row is looked at.
        ASSERT_TRUE(site.waitArrived(kDownloads - 1));
        ASSERT_TRUE(waitUntil([&] { return state(last()) == QStringLiteral("等待中"); }, 30000));
    }

    static QString name(int i) { return QStringLiteral("书%1").arg(i); }
    static QString last() { return name(kDownloads - 1); }
    // Gives -1 while the book has no row, which stateItem turns into a null item and state into an
    // empty text, so a wait can poll before the row exists.
    int rowOf(const QString& book) const {
        for (int row = 0; row < window->tableWidget->rowCount(); ++row)
            if (const QTableWidgetItem* item = window->tableWidget->item(row, 0);
                item && item->text() == book)
                return row;
        return -1;
    }
    QTableWidgetItem* stateItem(const QString& book) const {
        const int row = rowOf(book);
        return row < 0 ? nullptr : window->tableWidget->item(row, 1);
    }
    QString state(const QString& book) const {
        const QTableWidgetItem* item = stateItem(book);
        return item ? item->text() : QString();
    }
    // SIGKILL cannot be caught, so the dispatcher gets no chance to finish or hand over the
    // download it keeps waiting.
    void killDispatcher() { ::kill(static_cast<pid_t>(dispatcher.id()), SIGKILL); }

    // Members are built in this order and destroyed in reverse: the folder must come before the
    // queues that take their endpoints from it, and the queues before the window that is given
    // them.
    testing_support::TempCurrentDir dir;
    app_test::HoldingSite site;
    platform::QueueFolder folder;
    platform::MessageQueue download_quequ;
    platform::MessageQueue result_quequ;
    std::unique_ptr<tomeloom::MyMainWindow> window;
    platform::ChildProcess dispatcher;
};

}  // namespace

TEST_F(DispatcherRestart, AWaitingDownloadGoesToTheNewDispatcherAndCanBeCancelled) {
    window->watchDispatcher({[this] { return platform::hasEnded(dispatcher); },
                             [this](QString* error) {
                                 // The ended child is waited for before its handle is dropped, so
                                 // it does not stay a zombie.
                                 platform::waitForProcess(dispatcher);
                                 dispatcher = platform::ChildProcess();
                                 return startDispatcher(error);
                             }},
                            10);
    queueDownloads();
    BoxAnswerer answerer;
    killDispatcher();
    // The new dispatcher starts it: its job asks the site for its index. The window's watch
    // runs in the event loop, which must run meanwhile.
    ASSERT_TRUE(waitUntil([&] { return site.arrived() >= kDownloads; }, 30000));
    EXPECT_EQ(state(last()), QStringLiteral("下载中"));
    // "取消下载" reaches it now.
    download_quequ.put(tomeloom::encodeMessage(
        tomeloom::makeDownloadCancel(window->novelDatas[tomeloom::toUtf8(last())])));
    // The site is released only once the log shows that the cancel has arrived; released earlier,
    // the job could end by itself before it was cancelled.
    ASSERT_TRUE(
        waitUntil([&] { return logText().contains(QStringLiteral("收到取消下载的请求")); }, 30000));
    site.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return state(last()) == QStringLiteral("已取消"); }, 60000))
        << state(last()).toStdString();
}

TEST_F(DispatcherRestart, WithoutANewDispatcherAWaitingDownloadFailsWithTheReason) {
    window->watchDispatcher({[this] { return platform::hasEnded(dispatcher); },
                             [this](QString* error) {
                                 platform::waitForProcess(dispatcher);
                                 // The empty handle tells the destructor that no dispatcher is
                                 // left to stop.
                                 dispatcher = platform::ChildProcess();
                                 *error = QStringLiteral("无法启动");
                                 return false;
                             }},
                            10);
    queueDownloads();
    BoxAnswerer answerer;
    killDispatcher();
    ASSERT_TRUE(waitUntil([&] { return state(last()) == QStringLiteral("下载失败"); }, 30000))
        << state(last()).toStdString();
    EXPECT_TRUE(stateItem(last())->toolTip().contains(QStringLiteral("无法启动")));
    // The stored record must agree with the row: 3 is the flag of a failed download.
    EXPECT_EQ(window->novelDatas[tomeloom::toUtf8(last())]["download_flag"], 3);
    // The downloads that had started run on in their own processes.
    EXPECT_EQ(state(name(0)), QStringLiteral("下载中"));
}
