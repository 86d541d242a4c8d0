// Two figures of the process and queue layer:
//  1. a queue carrying 10,000 messages of 1 KB from 4 writers to one reader (none lost, order per
//     writer kept): messages per second;
//  2. job start latency: from a put on download_quequ to the job process running its operation,
//     through the real dispatcher, started from the worker beside the given `tomeloom` as the
//     window starts it. The download job's first act is its start line in the log, whose time (to
//     the millisecond) marks the moment it runs. Puts 300 ms apart find a spare job loaded; puts
//     back to back (the next as soon as a job runs) come while the spare that replaces it loads;
//     without spare jobs each figure is a job process's whole start-up.
// Usage: bench_queue path/to/tomeloom
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "common/clock.h"
#include "protocol/job_message.h"
#include "common/log.h"
#include "platform/message_queue.h"

using Clock = std::chrono::steady_clock;

static void throughput() {
    platform::QueueFolder folder;
    platform::MessageQueue queue(folder.endpoint("bench"));
    constexpr int kWriters = 4, kEach = 2500;
    const std::string payload(1000, 'x');
    const auto start = Clock::now();
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i)
                queue.put(std::to_string(w) + ":" + std::to_string(i) + ":" + payload);
        });
    std::map<int, int> next;
    int misordered = 0;
    for (int n = 0; n < kWriters * kEach; ++n) {
        const std::string m = queue.take();
        const int w = std::stoi(m.substr(0, m.find(':')));
        const int i = std::stoi(m.substr(m.find(':') + 1));
        if (i != next[w])
            ++misordered;
        next[w] = i + 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& t : writers)
        t.join();
    int received = 0;
    for (const auto& [writer, count] : next)
        received += count;
    std::printf(
        "queue: %d messages of 1 KB, 4 writers -> 1 reader: %.3f s, %.0f messages/s, "
        "%d out of order, %d lost\n",
        kWriters * kEach, seconds, kWriters * kEach / seconds, misordered,
        kWriters * kEach - received);
}

// The time of the start line of the download named `name`.
static qint64 startLineTime(const QString& name) {
    QFile file(tomeloom::logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray wanted = (QStringLiteral("小说开始下载：") + name + QLatin1Char('-')).toUtf8();
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!it->contains(wanted))
            continue;
        const QDateTime at = QDateTime::fromString(QString::fromUtf8(it->left(23)),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
        return at.toMSecsSinceEpoch();
    }
    return -1;
}

// With `spare` false the dispatcher starts each job when its message comes: the figure is then a
// job process's whole start-up.
static void jobLatency(const QString& executable, std::chrono::milliseconds gap, bool spare) {
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QDir().mkdir(QStringLiteral("log"));
    platform::QueueFolder folder;
    platform::MessageQueue download(folder.endpoint("download_quequ"));
    platform::MessageQueue result(folder.endpoint("result_quequ"));
    QProcess dispatcher;
    dispatcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments = {
        QStringLiteral("--tomeloom-role=dispatcher"),
        QString::fromStdString("--tomeloom-download-queue=" + download.endpoint()),
        QString::fromStdString("--tomeloom-result-queue=" + result.endpoint())};
    if (!spare)
        arguments << QStringLiteral("--tomeloom-spare-jobs=0");
    dispatcher.start(executable, arguments);
    if (!dispatcher.waitForStarted()) {
        std::printf("job start latency: cannot start %s\n", qPrintable(executable));
        return;
    }
    // The dispatcher and its first spare job have loaded before the first put.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    constexpr int kJobs = 30;
    std::vector<qint64> puts;
    std::set<QString> ended;
    // Takes one message; returns the download it names, and notes the downloads that ended.
    const auto takeOne = [&] {
        const auto message = tomeloom::decodeMessage(result.take());
        if (!message)
            return QString();
        const QString name = tomeloom::textField(*message, "novel_name");
        if (tomeloom::messageType(*message) == QLatin1String(tomeloom::kTypeDownload))
            ended.insert(name);
        return name;
    };
    for (int i = 0; i < kJobs; ++i) {
        // An address that refuses at once: the job ends quickly and posts its record.
        const QString name = QStringLiteral("bench%1").arg(i);
        const auto record =
            tomeloom::makeDownloadRecord(name, QStringLiteral("http://127.0.0.1:9/"),
                                         QStringLiteral("笔趣阁_la"), tomeloom::currentTimeText());
        std::this_thread::sleep_for(gap);
        puts.push_back(QDateTime::currentMSecsSinceEpoch());
        download.put(tomeloom::encodeMessage(record));
        if (gap.count() == 0) {
            // Back to back: the next put as soon as this job runs (its first message), while the
            // spare job that replaces the one it took is still loading.
            while (takeOne() != name) {
            }
        } else {
            while (!ended.count(name))
                takeOne();
        }
    }
    while (ended.size() < static_cast<std::size_t>(kJobs))
        takeOne();
    std::vector<qint64> latencies;
    for (int i = 0; i < kJobs; ++i)
        latencies.push_back(startLineTime(QStringLiteral("bench%1").arg(i)) - puts[i]);
    download.put(tomeloom::encodeMessage(tomeloom::makeStopMessage()));
    dispatcher.waitForFinished();
    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "job start latency (put -> job running), %d jobs %s%s: median %lld ms, min %lld ms, max "
        "%lld ms",
        kJobs, gap.count() == 0 ? "back to back" : "300 ms apart",
        spare ? "" : ", no spare job (each a new process)",
        static_cast<long long>(latencies[latencies.size() / 2]),
        static_cast<long long>(latencies.front()), static_cast<long long>(latencies.back()));
    if (spare)
        std::printf(" (target: median <= %d ms)", gap.count() == 0 ? 25 : 10);
    std::printf("\n");
}

int main(int argc, char** argv) {
    throughput();
    if (argc > 1) {
        // The window starts its dispatcher from the worker beside it, where there is one.
        const QFileInfo given(QString::fromLocal8Bit(argv[1]));
        const QFileInfo worker(given.absolutePath() + QStringLiteral("/tomeloom-worker"));
        const QString executable =
            worker.isExecutable() ? worker.absoluteFilePath() : given.absoluteFilePath();
        std::printf("dispatcher and jobs: %s\n", qPrintable(executable));
        for (auto gap : {std::chrono::milliseconds(0), std::chrono::milliseconds(300)})
            jobLatency(executable, gap, true);
        jobLatency(executable, std::chrono::milliseconds(300), false);
    }
    platform::shutdownQueues();
    return 0;
}
