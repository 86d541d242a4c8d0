#pragma once
// The chapter collector of a download: every chapter goes into the book store as it arrives, the
// chapters of one pass of the engine in one commit before the engine waits on the network again,
// so a process killed at any moment loses only the pages still on their way; when the crawl has
// ended the novel file is built from the store, chapter by chapter, so the book is never in memory
// whole. The file holds exactly what the in-memory collector's would: the fetched chapters in
// index order.
//
// The collector also tells the spider which chapters to fetch. A fresh download starts the book
// over; "continue" and "fill" fetch what the store lacks; "update" fetches only chapters the index
// did not list before. The last two read the index again, so the book follows the site.
//
// A download of a range of chapters (chapter_range.h) neither fetches nor counts as missing any
// chapter outside it, and its file holds only the chapters within it; the store still learns the
// whole index, so a later download of the rest fetches only what the range left out.
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>

#include "protocol/chapter_range.h"
#include "crawler/book_details.h"
#include "engine/spider.h"
#include "store/book_store.h"

namespace tomeloom {

class NovelSpider;
class ScriptConverter;

enum class DownloadMode { Fresh, Continue, Fill, Update };

struct BookProgress {
    int done = 0;    // chapters in the store
    int total = 0;   // chapters the index lists (0 until it has been read)
    int failed = 0;  // chapters that failed for good
};

class StoredBookPipeline : public Pipeline {
public:
    StoredBookPipeline(store::BookStore& store, qint64 book, DownloadMode mode);

    // Only these chapters, by their places in the index; set before the crawl starts.
    void setRange(const ChapterRange& range) { range_ = range; }

    // The folder the novel file goes to (see booksFolderPath); set before prepare().
    QString booksFolder;
    // Names the novel file, and takes over the spider's choice of chapters and its failures.
    void prepare(NovelSpider& spider);

    // Told the figures about four times a second while chapters come, and once at the end.
    std::function<void(const BookProgress&)> onProgress;
    // Asked to end the crawl when the store cannot be written.
    std::function<void()> stopCrawl;
    // Set from another thread to keep the crawl from building the file (it was cancelled).
    const std::atomic<bool>* cancelled = nullptr;
    // The script the file is written in; none (or "none"): the chapters as the store holds them.
    const ScriptConverter* conversion = nullptr;
    // The file starts with the book's title, author and blurb (headerBytes()).
    bool txtHeader = false;

    Item processItem(Item item, Spider& spider) override;
    void idle(Spider& spider) override;
    void close(Spider& spider) override;

    bool wroteFile() const { return wrote_; }
    // Whether the index listed chapters and the store took them.
    bool indexRead() const { return indexRead_; }
    const QString& filePath() const { return path_; }
    // The chapters that the book still lacks after the crawl, by title (their address when the
    // title is unknown), in index order.
    const QStringList& missing() const { return missing_; }
    // Why each of those failed last, in the same order; empty for one never fetched.
    const QStringList& missingReasons() const { return missingReasons_; }
    // How many chapters this crawl added to the book (mode "update"): those it fetched, which
    // the book lacked before. An update that was interrupted leaves the rest to the next one,
    // which counts them then.
    int newChapters() const { return fetchedNow_; }
    // Why this crawl made no book, in the user's words, when it wrote no file: the index listed
    // no chapter, or every chapter failed (with the first one's reason). Empty when the file was
    // written or no reason is known (the index that could not be read is the spider's to tell).
    QString whyNoBook() const;
    // Why the store failed during the crawl, when it did.
    const std::optional<store::StoreError>& storeError() const { return storeError_; }

private:
    std::set<int> choose(const std::vector<store::ChapterLink>& links);
    bool keepDetails(const IndexDetails& found);
    void keepCover(const store::CoverImage& cover);
    void chapterFailed(int num, const QString& reason);
    void commit();
    void report();
    void storeFailed(const store::StoreError& error);
    void writeFile();

    store::BookStore& store_;
    qint64 book_;
    DownloadMode mode_;
    ChapterRange range_;
    QString path_;
    bool wrote_ = false;
    bool indexRead_ = false;  // the index listed chapters and the store took them
    int fetchedNow_ = 0;
    BookProgress progress_;
    QString firstFailure_;
    // Chapters handed to the store and not yet committed; they count once they are.
    BookProgress uncommitted_;
    QStringList missing_;
    QStringList missingReasons_;
    NovelSpider* spider_ = nullptr;
    std::optional<store::StoreError> storeError_;
    bool reportDue_ = false;
    std::chrono::steady_clock::time_point lastReport_;
};

// What building a novel file from the store came to.
struct NovelFileOutcome {
    // False when there was no book to write (no fetched chapter, or a cancel): an older file of
    // the same name stays as it is.
    bool wrote = false;
    // The chapters the book lacks, by title (else address), in index order, and why each failed
    // last (empty for one never fetched).
    QStringList missing;
    QStringList missingReasons;
};

// Builds the novel file of `book` at `path` from the store, chapter by chapter, converted by
// `conversion` when one is given; without one the file holds the store's bytes exactly. Throws
// std::runtime_error when the file cannot be written (or every chapter came out empty), and the
// store's error when the store fails. `header` (the title, author and blurb, when asked for) goes
// before the first chapter; only the chapters within `range` are written, or counted missing.
NovelFileOutcome writeNovelFile(store::BookStore& store, qint64 book, const QString& path,
                                const ScriptConverter* conversion = nullptr,
                                const std::atomic<bool>* cancelled = nullptr,
                                const QByteArray& header = {},
                                const ChapterRange& range = ChapterRange());

// How a book of the store is written out again, after its download.
struct ExportOptions {
    QString conversion = QStringLiteral("none");  // one of conversionNames()
    QString storePath = store::BookStore::defaultPath();
    ChapterRange range;  // the chapters written, by their places in the index; all by default
    QString path;        // where the file goes; empty: the book's own file in booksFolder
    QString booksFolder = QString();  // the setting; empty: "novels"
};

// The novel file of a download as its history record names it (novel_name, novel_source,
// novel_url), written anew from the store at `options.path`, else at novel_file_path() in
// options.booksFolder (never making a store or a book). Returns the path written, or an empty
// text and the reason in *error.
QString exportNovelFile(const QString& name, const QString& site, const QString& indexUrl,
                        QString* error, const ExportOptions& options = {});

}  // namespace tomeloom
