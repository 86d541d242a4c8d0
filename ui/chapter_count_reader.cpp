#include "ui/chapter_count_reader.h"

#include <QThread>
#include <algorithm>
#include <memory>

#include "jobs/chapter_counts.h"

namespace tomeloom {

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
    auto outcome = std::make_shared<ChapterCounts>();
    QThread* thread = QThread::create(
        [queries = std::move(queries), outcome] { *outcome = jobs::readChapterCounts(queries); });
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
