#pragma once
// The download of one book: one crawl into the book store, then the novel file (and the EPUB
// when the settings ask for it) built from the store.
//
// Every chapter goes into the book store as it arrives, and the novel file is built from the
// store. The outcome is what the collector reports: a download has finished only when this crawl
// wrote the novel file. An older file of the same name says nothing about this crawl, so it
// neither turns an empty crawl into a finished download nor gets touched by one. A cancelled
// download keeps its chapters in the store and writes no file; "continue" later finishes it.
//
// The file is named by the name the store gives the book: the request's own, unless another book
// has that file, and then the book's own from its first download on. One download at a time
// fetches a book; another waits for it, then goes on from what it stored.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "catalogue/novel_source_data.h"
#include "crawler/stored_book.h"
#include "store/book_store.h"

namespace tomeloom::jobs {

struct DownloadRequest {
    QString site;
    QString name;
    QString url;
    QString author;  // of the hit the download came from; empty when not known
    DownloadMode mode = DownloadMode::Fresh;
    // The script the book file is written in; nothing: the user's setting.
    std::optional<QString> conversion;
    // The chapters to fetch as the user wrote them; nothing: every one.
    std::optional<QString> chapterRange;
    // The built-in catalogue unless a test points the download elsewhere.
    const ChapterRuleTable* chapterRules = nullptr;
    // Set by someone else to cancel the download; none: it cannot be cancelled.
    std::shared_ptr<std::atomic<bool>> cancel;
};

// How far the download has come, and how long the site holds it back yet.
struct DownloadProgress {
    int done = 0;
    int total = 0;
    int failed = 0;
    int throttledSeconds = 0;
};

struct DownloadEvents {
    // Heard on the crawl's thread; not set: nobody follows the download.
    std::function<void(const DownloadProgress&)> progress;
};

struct DownloadOutcome {
    bool finished = false;
    bool cancelled = false;
    // A finished download: the novel file, its size in words ("1.5 KB"), the chapters still
    // missing with why each is (empty where none is known), the chapters an update added.
    QString filePath;
    QString size;
    QStringList missing;
    QStringList missingReasons;
    std::optional<int> newChapters;
    // When the settings ask for an EPUB: where it went, or why it could not be written.
    std::optional<QString> epubPath;
    std::optional<QString> epubError;
    // A failed download that was not cancelled: why, in the user's words.
    QString failureReason;
    // What the book's index page said of it, when it was read.
    std::optional<store::BookDetails> details;
};

DownloadOutcome download(const DownloadRequest& request, const DownloadEvents& events = {});

// "1.5 KB", "2.34 MB"; the empty text when the size cannot be read.
QString fileSizeText(const QString& path);

}  // namespace tomeloom::jobs
