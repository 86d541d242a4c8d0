#pragma once
// Reads the book store's chapter counts for download rows on a thread of its own and hands them
// back, by signal, on the thread the reader lives on. The store waits a long time for a lock that
// a running download holds while it writes its chapters; on the window's thread that wait froze
// the window.
//
//     auto* reader = new ChapterCountReader(window);
//     connect(reader, &ChapterCountReader::countsRead, window, [](const auto& counts) { ... });
//     reader->read({{name, startTime, site, indexUrl}});
//
// Each read runs on its own thread, so a later read may answer before an earlier one; a row finds
// its count by the download's key, and the newer answer is the one read last. Destroying the
// reader waits for the reads it started, without telling their answers.
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>
#include <vector>

#include "jobs/chapter_counts.h"

class QThread;

namespace tomeloom {

class ChapterCountReader : public QObject {
    Q_OBJECT
public:
    explicit ChapterCountReader(QObject* parent = nullptr);
    ~ChapterCountReader() override;

    // Starts reading and returns at once. Books the store does not know get no answer; no store
    // at all answers nothing (and makes no file).
    void read(std::vector<ChapterCountQuery> queries);

    // Returns once every read has ended; their answers are told afterwards, by the event loop.
    void waitForAll();

signals:
    void countsRead(const QVector<tomeloom::ChapterCountAnswer>& counts);
    // The store could not be read: why.
    void readFailed(const QString& error);

private:
    std::vector<QThread*> running_;
};

}  // namespace tomeloom

Q_DECLARE_METATYPE(tomeloom::ChapterCountAnswer)
