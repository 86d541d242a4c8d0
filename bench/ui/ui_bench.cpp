// How long the window takes to show a large search result and to open on a long history, and what
// the progress of running downloads costs it.
// Runs offscreen unless a display is chosen: QT_QPA_PLATFORM=xcb bench_ui for a real one.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/working_files.h"
#include "platform/message_queue.h"
#include "protocol/download_control.h"
#include "store/history_file.h"
#include "ui/my_main_window.h"

namespace {

using tomeloom::JobMessage;

// Linux gives ru_maxrss in KiB. It is the highest value the process has reached and does not fall
// when a window is freed, so one reading at the end covers all phases.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Handling an event can post further ones, such as a layout request that leads to a paint, so a
// single pass could stop before the window is drawn. Five passes are a fixed number, not a wait
// for an empty queue.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

tomeloom::protocol::SearchResult hits(int count) {
    tomeloom::HitList data;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        data.push_back({QStringLiteral("小说") + n,
                        QStringLiteral("https://www.example.com/book/") + n + QStringLiteral("/"),
                        QStringLiteral("作者") + n,
                        QStringLiteral("第") + n + QStringLiteral("章 风起云涌"),
                        QStringLiteral("2020-07-21 09:03:25")});
    }
    tomeloom::protocol::SearchResult result;
    result.hits = data;
    return result;
}

// Mixes three kinds of record in a cycle: i = 0 and 3 get flag 3 without size or path, i = 1 and 5
// get flag 2 and the existing file, i = 2 and 4 get flag 2 and a path that is not there. The name
// is the key, so the number in it keeps the records apart.
JobMessage history(int count, const QString& existingFile) {
    JobMessage records = JobMessage::object();
    for (int i = 0; i < count; ++i) {
        const std::string name = "小说" + std::to_string(i);
        auto record = tomeloom::protocol::DownloadRecord::started(
            QString::fromStdString(name), QStringLiteral("u"), QStringLiteral("站点"),
            QStringLiteral("2020-07-21 09:03:25"));
        record.downloadFlag = i % 3 == 0 ? 3 : 2;
        record.endTime = QStringLiteral("2020-07-21 10:00:00");
        if (i % 3 != 0) {
            record.size = QStringLiteral("1.5 MB");
            record.novelPath = i % 2 ? existingFile : QStringLiteral("/gone");
        }
        records[name] = record.toJson();
    }
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, whose constructor picks the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Windows come and go between the phases; without this, the last one closing would ask the
    // application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    QTemporaryDir dir;
    // The relative file names used below now land in the temporary folder, which is removed at the
    // end, so the folder the bench was started from keeps its own history.
    QDir::setCurrent(dir.path());
    tomeloom::prepareWorkingFiles();
    platform::QueueFolder folder;
    const platform::MessageQueue download(folder.endpoint("download"));
    const platform::MessageQueue result(folder.endpoint("result"));

    {
        tomeloom::MyMainWindow window(download, result);
        window.show();
        settle();
        const tomeloom::protocol::SearchResult data = hits(500);
        std::printf("addSearchRows, 500 hits (target < 150 ms):\n");
        for (int run = 0; run < 5; ++run) {
            // Emptied and settled before the clock starts, so that removing the previous run's 500
            // rows is not counted.
            window.searchResultTable->setRowCount(0);
            settle();
            QElapsedTimer clock;
            clock.start();
            window.addSearchRows(data);
            const double call = clock.nsecsElapsed() / 1e6;
            settle();
            // Read from the same clock without a restart, so this figure includes the time of the
            // call.
            const double shown = clock.nsecsElapsed() / 1e6;
            std::printf("  run %d: %.1f ms in the call, %.1f ms until painted\n", run + 1, call,
                        shown);
        }
    }

    QFile novel(QStringLiteral("novel.txt"));
    novel.open(QIODevice::WriteOnly);
    novel.write("x");
    novel.close();
    const QString existing = QDir::current().absoluteFilePath(QStringLiteral("novel.txt"));
    QString error;
    // Written before the windows below are built, which should then come up with 2000 rows; the
    // row count printed with each run shows whether they did.
    tomeloom::writeHistoryFile(QStringLiteral("history.dat"), history(2000, existing), &error);
    std::printf("history of 2000 records, build and show the window (target < 1000 ms):\n");
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<tomeloom::MyMainWindow>(download, result);
        // Covers the constructor alone; the later figure adds show and the event passes. The
        // window is destroyed at the end of each run, after both readings.
        const double built = clock.nsecsElapsed() / 1e6;
        window->show();
        settle();
        const double shown = clock.nsecsElapsed() / 1e6;
        std::printf("  run %d: %d rows, %.1f ms built, %.1f ms shown\n", run + 1,
                    window->tableWidget->rowCount(), built, shown);
    }
    {
        // 20 downloads running above a history of 2,000 rows, each reporting 4 times a second.
        tomeloom::MyMainWindow window(download, result);
        window.show();
        settle();
        tomeloom::protocol::SearchResult books;
        books.hits = tomeloom::HitList();
        for (int i = 0; i < 20; ++i)
            books.hits->push_back({QStringLiteral("在下") + QString::number(i),
                                   QStringLiteral("u") + QString::number(i), QStringLiteral("a"),
                                   QStringLiteral("b"), QStringLiteral("c")});
        window.addSearchRows(books);
        for (int row = 0; row < 20; ++row)
            qobject_cast<QPushButton*>(window.searchResultTable->cellWidget(row, 5))->click();
        QElapsedTimer wait;
        wait.start();
        // 2000 history rows plus 20 new ones make 2020. After 10 seconds the bench goes on with
        // what is there, and the count of running downloads printed at the end tells how many took
        // part.
        while (window.tableWidget->rowCount() < 2020 && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::vector<JobMessage> running;
        // history() gives its records flags 2 and 3 only, so flag 1 picks out the downloads just
        // started. They are copied so that the rounds below do not walk novelDatas while the
        // window handles messages.
        for (const JobMessage& record : window.novelDatas)
            if (record["download_flag"] == 1)
                running.push_back(record);
        window.tabWidget->setCurrentIndex(1);  // the rows must be on screen to be painted
        settle();
        constexpr int kRounds = 500;
        QElapsedTimer clock;
        qint64 handling = 0;
        clock.start();
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer call;
            call.start();
            for (const JobMessage& record : running)
                window.callbackQthread(tomeloom::makeDownloadProgress(record, round, kRounds, 0));
            // Sums only the time spent inside the message calls; the outer clock also counts the
            // painting in settle().
            handling += call.nsecsElapsed();
            settle();  // painted after every round, as at 4 rounds a second
        }
        const double perRound = clock.nsecsElapsed() / 1e6 / kRounds;
        std::printf("  handling alone: %.3f ms a round\n", handling / 1e6 / kRounds);
        // A total of 1 s over 500 rounds is 2 ms a round, and with 20 downloads 100 us a message.
        // The target follows from 4 x 2.5 ms = 10 ms in each second. The max keeps the division
        // defined when no download is running.
        std::printf(
            "progress of %zu running downloads, %d rounds of one message each and a paint "
            "(target: < 2.5 ms a round, 1 %% of the window thread at 4 rounds a second):\n"
            "  %.3f ms a round, %.1f us a message\n",
            running.size(), kRounds, perRound,
            perRound * 1000 / std::max<std::size_t>(running.size(), 1));
    }
    std::printf("peak memory: %ld KB\n", peakKilobytes());
    platform::shutdownQueues();
    return 0;
}
