// How long the history takes to read, to merge and to take one more record, as it grows: what
// `tomeloom list`, the end of every command-line download and the window's close each do once.
// For each size: seconds to read the file, to merge it into a window's records at close, to add
// one record under the lock (a download's end), and, given the path of `tomeloom`, the wall
// time of `tomeloom list` (output thrown away). The ideal grows in proportion to the size.
// Usage: bench_history [path/to/tomeloom] [largest size]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "store/history_file.h"
#include "protocol/job_message.h"

using namespace tomeloom;

namespace {

JobMessage recordOf(int i) {
    JobMessage record =
        makeDownloadRecord(QStringLiteral("第%1本书").arg(i),
                           QStringLiteral("https://www.example.com/book/%1/").arg(i),
                           QStringLiteral("笔趣阁_la"), QStringLiteral("2024-01-01 00:00:00"));
    record["download_flag"] = static_cast<int>(Finished);
    record["endTime"] = "2024-01-01 00:10:00";
    record["size"] = "2.34 MB";
    record["novel_path"] = toUtf8(QStringLiteral("novels/第%1本书.txt").arg(i));
    return record;
}

double seconds(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Absolute: `list` runs in each size's own folder.
    const QString program =
        argc > 1 ? QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath() : QString();
    const int largest = argc > 2 ? std::atoi(argv[2]) : 200000;
    std::printf("%9s %9s %9s %9s %9s\n", "records", "read s", "merge s", "add s", "list s");
    for (const int count : {25000, 100000, 200000}) {
        if (count > largest)
            break;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.dat"));
        JobMessage records = JobMessage::object();
        for (int i = 0; i < count; ++i)
            records[toUtf8(QStringLiteral("第%1本书").arg(i))] = recordOf(i);
        QString error;
        if (!writeHistoryFile(path, records, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        records = JobMessage();

        QElapsedTimer clock;
        clock.start();
        const HistoryRead read = readHistoryFile(path);
        const double readSeconds = seconds(clock);
        if (!read.error.isEmpty() || read.records.size() != static_cast<std::size_t>(count)) {
            std::fprintf(stderr, "read failed: %s\n", qPrintable(read.error));
            return 1;
        }

        // The window read every record, and another process added one since.
        std::map<std::string, std::string> seen;
        for (auto it = read.records.begin(); it != read.records.end(); ++it)
            seen[it.key()] = "2024-01-01 00:00:00";
        JobMessage onDisk = read.records;
        onDisk[toUtf8(QStringLiteral("新书"))] = recordOf(count);
        clock.restart();
        const JobMessage merged = mergeHistory(read.records, onDisk, seen);
        const double mergeSeconds = seconds(clock);
        if (merged.size() != static_cast<std::size_t>(count) + 1) {
            std::fprintf(stderr, "merge lost records\n");
            return 1;
        }

        clock.restart();
        if (!addHistoryRecord(path, recordOf(count + 1), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        const double addSeconds = seconds(clock);

        double listSeconds = -1;
        if (!program.isEmpty()) {
            QProcess list;
            list.setWorkingDirectory(dir.path());
            list.setStandardOutputFile(QProcess::nullDevice());
            list.setStandardErrorFile(QProcess::nullDevice());
            clock.restart();
            list.start(program, {QStringLiteral("list")});
            list.waitForFinished(-1);
            listSeconds = seconds(clock);
        }
        std::printf("%9d %9.3f %9.3f %9.3f %9.3f\n", count, readSeconds, mergeSeconds, addSeconds,
                    listSeconds);
    }
    return 0;
}
