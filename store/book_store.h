#pragma once
// The book store: one SQLite database, novels/library.db, that keeps every chapter a download
// fetched, so a download can stop (or be killed) and go on later, fill the chapters that failed,
// or fetch only what a site added since. The novel file is built from it.
//
// A book is known by its site and its index address. Its chapters are kept in index order, each
// waiting, fetched (with its title, text and the time it came) or failed (with the last reason).
// Chapters handed in are kept in memory only until flush(), which writes them all in one short
// transaction; a download flushes the chapters of each pass of its crawl before it waits for more,
// so a crash loses none it had.
//
// The store also decides which name each book's file and record go by: the first book to want a
// name has it, another book that wants it (the same title on another site, say, or a name that
// makes the same file) takes another, and each keeps its name from then on.
//
//     BookStore store(BookStore::defaultPath());
//     const qint64 book = store.openBook(site, indexUrl, name);
//     store.setIndex(book, links, BookStore::Index::Replace);
//     store.chapterFetched(book, 1, title, text);
//     store.flush();
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "store/sqlite.h"

namespace tomeloom::store {

enum class ChapterState { Waiting = 0, Fetched = 1, Failed = 2 };

struct ChapterLink {
    int num = 0;  // its place in the index, from 1; numbers may skip a link that was refused
    QString url;
    std::optional<QString> title;  // the link's text, until the page gives the chapter's own
};

struct ChapterEntry {
    int num = 0;
    QString url;
    std::optional<QString> title;
    ChapterState state = ChapterState::Waiting;
    QString reason;  // why it failed last, for a failed chapter
};

struct BookInfo {
    QString site;
    QString indexUrl;
    QString name;
    std::optional<QString> author;
};

// What a book's index page says of it, besides its chapters: each a line of text (the blurb
// several), or none when the page did not say.
struct BookDetails {
    std::optional<QString> author;
    std::optional<QString> category;
    std::optional<QString> status;  // as the site words it: "连载", "完结", ...
    std::optional<QString> description;
    std::optional<QString> updateTime;
    std::optional<QString> latestChapter;

    bool empty() const {
        return !author && !category && !status && !description && !updateTime && !latestChapter;
    }
    bool operator==(const BookDetails&) const = default;
};

// A cover image as fetched, its media type told by its first bytes.
struct CoverImage {
    QByteArray bytes;
    QString mediaType;  // "image/jpeg", "image/png", "image/gif" or "image/webp"
    QString url;        // where it came from
};

struct StoredChapter {
    int num = 0;
    std::optional<QString> title;
    QString text;
};

// A fetched chapter as the store keeps it, UTF-8 written from text, for those who want its bytes
// without decoding them; the views hold only while the call that gives them runs.
struct StoredChapterUtf8 {
    int num = 0;
    std::optional<std::string_view> title;
    std::string_view text;
};

class BookStore {
public:
    // The version of the tables this program writes; a file of a later version is refused.
    static constexpr int kSchemaVersion = 3;

    // "novels/library.db" under the current directory.
    static QString defaultPath();

    // Opens the store, creating or upgrading its tables; throws StoreError.
    explicit BookStore(const QString& path);
    ~BookStore();
    BookStore(const BookStore&) = delete;
    BookStore& operator=(const BookStore&) = delete;

    // Renames a damaged store (and its journal files) to "<path>.corrupt-<time>" so that the
    // next download starts a new one; returns the new name, or an empty text when it could not.
    static QString moveAside(const QString& path);

    // The book of this site and index address, made when it is new; its name (and author, when
    // given) are brought up to date.
    qint64 openBook(const QString& site, const QString& indexUrl, const QString& name,
                    const std::optional<QString>& author = std::nullopt);

    // The name the book goes by. A book that has none yet takes the first of
    // alternativeNovelName(wanted, site, ...) whose file no other book has and that
    // `takenElsewhere` does not refuse (a record of another book under that name, say), and
    // keeps it from then on.
    using NameTaken = std::function<bool(const QString& name)>;
    QString claimName(qint64 book, const QString& wanted, const NameTaken& takenElsewhere = {});
    // As above for the book of this site and index address, made when it is new.
    QString claimName(const QString& site, const QString& indexUrl, const QString& wanted,
                      const NameTaken& takenElsewhere = {});

    // The book of this site and index address when the store has it; never makes one.
    std::optional<qint64> findBook(const QString& site, const QString& indexUrl);
    // What the store knows of a book; throws StoreError when there is no such book.
    BookInfo book(qint64 book);

    // Each detail the page gave replaces the stored one; one it did not give stays as it was.
    void setDetails(qint64 book, const BookDetails& details);
    // The author as openBook() or setDetails() left it, and the other details.
    BookDetails details(qint64 book);
    void setCover(qint64 book, const CoverImage& cover);
    std::optional<CoverImage> cover(qint64 book);

    // The chapters in index order, without their text.
    std::vector<ChapterEntry> chapters(qint64 book);
    // How many chapters the book's index has and how many of them are fetched, without reading
    // them: the "章节" of a download list.
    struct ChapterCount {
        int fetched = 0;
        int total = 0;
    };
    ChapterCount chapterCount(qint64 book);

    enum class Index {
        Replace,  // every chapter starts again as waiting
        Merge,    // a chapter already there (same address, same occurrence) keeps what it had
    };
    // Makes `links` the book's chapter list; chapters no longer listed go. Returns how many
    // links were not there before.
    int setIndex(qint64 book, const std::vector<ChapterLink>& links, Index how);

    // Kept until the next flush(). A failure never overwrites a chapter that was fetched.
    void chapterFetched(qint64 book, int num, const std::optional<QString>& title,
                        const QString& text);
    void chapterFailed(qint64 book, int num, const QString& reason);
    // Writes every chapter handed in since the last flush in one transaction.
    void flush();
    int pending() const { return static_cast<int>(pending_.size()); }

    // The fetched chapters in index order, one at a time, so a book is never in memory whole.
    void forEachFetched(qint64 book, const std::function<void(const StoredChapter&)>& each);
    void forEachFetchedUtf8(qint64 book, const std::function<void(const StoredChapterUtf8&)>& each);
    // One chapter with its text, or none when it is not fetched (or no longer there).
    std::optional<StoredChapter> fetchedChapter(qint64 book, int num);

private:
    struct Pending {
        qint64 book;
        int num;
        ChapterState state;
        std::optional<QString> title;
        QString text;  // or the reason of a failure
        QString when;
    };
    void migrate();
    // The id of the book of that site and index address, made when missing; with
    // `renameExisting` a book already there takes the name (and an author when one is given).
    qint64 bookRow(const QString& site, const QString& indexUrl, const QString& name,
                   const std::optional<QString>& author, bool renameExisting);
    QString claimNameInTransaction(qint64 book, const QString& wanted,
                                   const NameTaken& takenElsewhere);
    Statement& cached(std::optional<Statement>& statement, const char* sql);

    std::unique_ptr<Connection> db_;
    std::vector<Pending> pending_;
    // Prepared once: a download commits after every pass of its crawl.
    std::optional<Statement> fetched_;
    std::optional<Statement> text_;
    std::optional<Statement> failed_;
};

}  // namespace tomeloom::store
