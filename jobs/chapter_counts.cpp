#include "jobs/chapter_counts.h"

#include <QFileInfo>
#include <exception>

#include "store/book_store.h"

namespace tomeloom::jobs {

ChapterCounts readChapterCounts(const std::vector<ChapterCountQuery>& queries) {
    ChapterCounts outcome;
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

}  // namespace tomeloom::jobs
