#include "ui/chapter_count_reader.h"

#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <exception>
#include <memory>

#include "store/book_store.h"

namespace tomeloom {

namespace {

struct ReadOutcome {
    QVector<ChapterCountAnswer> counts;
    QString error;
};

ReadOutcome readCounts(const std::vector<ChapterCountQuery>& queries) {
    ReadOutcome outcome;
    // The store is only read, and only when there is one: showing the list makes no files.
    if (queries.empty() || !QFileInfo::exists(store::BookStore::defaultPath()))
        return outcome;
    try {
        store::BookStore books(store::BookStore::defaultPath());
        for (const ChapterCountQuery& query : queries) {
            const auto book = books.findBook(query.site, query.indexUrl);
            if (!book)
                continue;
            const store::BookStore::ChapterCount count = books.chapterCount(*book);
            outcome.counts.push_back({query.name, query.startTime, count.fetched, count.total});
        }
    } catch (const std::exception& error) {
        outcome.counts.clear();
        outcome.error = QString::fromUtf8(error.what());
    }
    return outcome;
}

}  // namespace

ChapterCountReader::ChapterCountReader(QObject* parent) : QObject(parent) {
    qRegisterMetaType<QVector<ChapterCountAnswer>>();
}

ChapterCountReader::~ChapterCountReader() {
    // Whoever would hear the answers is going away: the threads are waited for, nothing told.
    for (QThread* thread : running_) {
        disconnect(thread, nullptr, this, nullptr);
        thread->wait();
    }
}

void ChapterCountReader::read(std::vector<ChapterCountQuery> queries) {
    if (queries.empty())
        return;
    auto outcome = std::make_shared<ReadOutcome>();
    QThread* thread = QThread::create(
        [queries = std::move(queries), outcome] { *outcome = readCounts(queries); });
    // A child, so that the reader's end deletes it once it has been waited for.
    thread->setParent(this);
    // QThread::finished comes from the reading thread; the receiver makes it a queued call here.
    connect(thread, &QThread::finished, this, [this, thread, outcome] {
        thread->wait();
        // Later: this call belongs to the thread's connection, which deleting it would end.
        thread->deleteLater();
        running_.erase(std::remove(running_.begin(), running_.end(), thread), running_.end());
        if (!outcome->error.isEmpty())
            emit readFailed(outcome->error);
        else if (!outcome->counts.isEmpty())
            emit countsRead(outcome->counts);
    });
    running_.push_back(thread);
    thread->start();
}

void ChapterCountReader::waitForAll() {
    for (QThread* thread : running_)
        thread->wait();
}

}  // namespace tomeloom
