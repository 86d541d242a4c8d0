#pragma once
// How many chapters of each book the store holds and how many its index lists, for the rows of
// the download list. The store may wait long for a lock a running download holds: a window calls
// this off its own thread.
#include <QString>
#include <QVector>
#include <vector>

namespace tomeloom {

struct ChapterCountQuery {
    // The row's download: its novel name and start time.
    QString name;
    QString startTime;
    // The book in the store: its site and index address.
    QString site;
    QString indexUrl;
};

struct ChapterCountAnswer {
    QString name;
    QString startTime;
    int fetched = 0;
    int total = 0;
};

struct ChapterCounts {
    // One for each book of the queries the store knows, in their order.
    QVector<ChapterCountAnswer> counts;
    // Why the store could not be read; no counts then.
    QString error;
};

namespace jobs {

// Reads the counts from the book store in the current folder; no store at all answers nothing
// (and makes no file).
ChapterCounts readChapterCounts(const std::vector<ChapterCountQuery>& queries);

}  // namespace jobs
}  // namespace tomeloom
