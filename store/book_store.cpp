/*
 * Keeps books, their chapters, chapter texts and covers in one SQLite database. The constructor
 * sets up the connection and brings the schema up to date, so the other methods can count on the
 * newest tables. A download finds or makes its book row, claims a file name for it, lays down the
 * chapter list with setIndex(), then queues outcomes that reach the database only at flush().
 * Methods that write in several steps share one transaction, and the readers see committed rows,
 * not what still waits in pending_. Chapters are addressed by book and number, while texts hang on
 * the chapter's row id and so survive renumbering.
 */
#include "store/book_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <deque>
#include <map>

#include "common/clock.h"
#include "store/book_names.h"

namespace tomeloom::store {
namespace {

// Each entry brings a store of version i to version i + 1; a store is upgraded one step at a
// time, inside one transaction, and user_version says where it stands.
const char* const kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE books ("
    "  id INTEGER PRIMARY KEY,"
    "  site TEXT NOT NULL,"
    "  index_url TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  author TEXT,"
    "  UNIQUE (site, index_url));"
    "CREATE TABLE chapters ("
    "  id INTEGER PRIMARY KEY,"
    "  book INTEGER NOT NULL REFERENCES books (id) ON DELETE CASCADE,"
    "  num INTEGER NOT NULL,"
    "  url TEXT NOT NULL,"
    "  title TEXT,"
    "  fetched_at TEXT,"
    "  state INTEGER NOT NULL DEFAULT 0,"
    "  reason TEXT,"
    "  UNIQUE (book, num));"
    // The texts stand apart, so renumbering a book's chapters after its index changed rewrites
    // small rows only.
    "CREATE TABLE chapter_texts ("
    "  chapter INTEGER PRIMARY KEY REFERENCES chapters (id) ON DELETE CASCADE,"
    "  text TEXT NOT NULL);",
    // 1 -> 2: the name each book's file and record go by, and its file's key, which no two
    // books share. Books already there claim theirs in the order they came (see migrate()).
    "ALTER TABLE books ADD COLUMN file_name TEXT;"
    "ALTER TABLE books ADD COLUMN file_key TEXT;"
    "CREATE UNIQUE INDEX books_file_key ON books (file_key);",
    // 2 -> 3: what the index page says of the book, and its cover. The author stays in books,
    // where the search hit's has always gone.
    "CREATE TABLE book_details ("
    "  book INTEGER PRIMARY KEY REFERENCES books (id) ON DELETE CASCADE,"
    "  category TEXT,"
    "  status TEXT,"
    "  description TEXT,"
    "  update_time TEXT,"
    "  latest_chapter TEXT,"
    "  cover BLOB,"
    "  cover_type TEXT,"
    "  cover_url TEXT);",
};
// An entry added without raising kSchemaVersion does not compile. Entries already in use must stay
// as they are: a store past a version never runs that step again, so a change to the schema needs
// a new entry at the end.
static_assert(std::size(kMigrations) == BookStore::kSchemaVersion);

}  // namespace

// Resolved against the current directory at the time of the call; no folder is made and no file is
// opened here.
QString BookStore::defaultPath() {
    return QDir::current().filePath(QStringLiteral("novels/library.db"));
}

BookStore::BookStore(const QString& path) : db_(std::make_unique<Connection>(path)) {
    // A file that is no database at all fails here, on its first read. Two downloads making the
    // same new file race to turn it into a write-ahead log, and the loser is told the file is
    // locked without the busy timeout ever being asked.
    db_->execWhileLocked("PRAGMA journal_mode=WAL");
    // In WAL mode a commit is safe from a crash of the process at once; only a power cut may
    // lose the last commits, which a later download fetches again.
    db_->exec("PRAGMA synchronous=NORMAL");
    db_->exec("PRAGMA foreign_keys=ON");
    migrate();
}

// Outcomes still in pending_ are dropped, not written; the caller has to flush() first.
BookStore::~BookStore() = default;

// Runs one step per pass, each in its own transaction, until the version matches. A new file
// starts at user_version 0, so it takes steps 0, 1 and 2 and returns on the fourth pass; a store
// at version 2 takes only the last step.
void BookStore::migrate() {
    // Read again under the write lock: another download may be making the same new store.
    for (;;) {
        Transaction step(*db_);
        Statement version(*db_, "PRAGMA user_version");
        version.step();
        const int current = static_cast<int>(version.integer(0));
        version.reset();
        if (current > kSchemaVersion)
            throw StoreError(StoreFault::Other, "the book store was written by a later version (" +
                                                    std::to_string(current) + ")");
        if (current == kSchemaVersion)
            return;
        db_->exec(kMigrations[current]);
        // The step to version 2 has just added file_name and file_key, empty in each row. The
        // claims belong to the same transaction, so no store of version 2 is seen with its old
        // books unnamed. Of two books called "A", the one with the lower id keeps "A" and the
        // other gets "A（site）".
        if (current + 1 == 2) {
            // Collected before any claim is made: claiming updates books, and SQLite does not
            // define what a SELECT still running over a changed table returns.
            std::vector<std::pair<qint64, QString>> books;
            Statement rows(*db_, "SELECT id, name FROM books ORDER BY id");
            while (rows.step())
                books.emplace_back(rows.integer(0), rows.text(1));
            for (const auto& [book, name] : books)
                claimNameInTransaction(book, name, {});
        }
        db_->exec(("PRAGMA user_version=" + std::to_string(current + 1)).c_str());
        step.commit();
    }
}

// Returns the new path, or an empty string when the file could not be renamed. The target is the
// path with ".corrupt-" and the time added; if that exists, "-2", "-3" and so on follow until a
// name is free, so an earlier damaged store is not overwritten.
QString BookStore::moveAside(const QString& path) {
    const QString aside = path + QStringLiteral(".corrupt-") +
                          timeText(currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = aside;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = aside + QStringLiteral("-%1").arg(n);
    if (!QFile::rename(path, target))
        return QString();
    // The journal belongs to the damaged file; left behind, it would be read into the new one.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFileInfo::exists(path + suffix))
            QFile::rename(path + suffix, target + suffix);
    return target;
}

// Finds the book by site and index address, or adds it. An existing book takes the new name, but
// its file_name is left alone, so a book renamed by its site keeps the file it has already
// claimed.
qint64 BookStore::openBook(const QString& site, const QString& indexUrl, const QString& name,
                           const std::optional<QString>& author) {
    Transaction transaction(*db_);
    const qint64 book = bookRow(site, indexUrl, name, author, true);
    transaction.commit();
    return book;
}

// Runs inside the caller's transaction. With renameExisting false, an existing row is left wholly
// as it is, and name and author serve only a new one.
qint64 BookStore::bookRow(const QString& site, const QString& indexUrl, const QString& name,
                          const std::optional<QString>& author, bool renameExisting) {
    // A known author is never forgotten because a later page did not name one.
    db_->prepare(renameExisting
                     ? "INSERT INTO books (site, index_url, name, author) VALUES (?1, ?2, ?3, ?4) "
                       "ON CONFLICT (site, index_url) DO UPDATE SET name = excluded.name, "
                       "author = coalesce(excluded.author, books.author)"
                     : "INSERT INTO books (site, index_url, name, author) VALUES (?1, ?2, ?3, ?4) "
                       "ON CONFLICT (site, index_url) DO NOTHING")
        .bind(1, site)
        .bind(2, indexUrl)
        .bind(3, name)
        .bind(4, author)
        .run();
    // Looked up rather than taken from SQLite's last insert id, which does not move when the
    // conflict clause updates or skips the row.
    const std::optional<qint64> book = findBook(site, indexUrl);
    if (!book)
        throw StoreError(StoreFault::Other, "the book just written is not in the store");
    return *book;
}

// For a book already in the store; an unknown id throws. The search for a free name and its
// recording share one transaction, so two downloads cannot settle on the same file.
QString BookStore::claimName(qint64 book, const QString& wanted, const NameTaken& takenElsewhere) {
    Transaction transaction(*db_);
    const QString name = claimNameInTransaction(book, wanted, takenElsewhere);
    transaction.commit();
    return name;
}

// For a book that may not be in the store yet: its row is made if needed and committed together
// with the name. The name of an existing row does not change.
QString BookStore::claimName(const QString& site, const QString& indexUrl, const QString& wanted,
                             const NameTaken& takenElsewhere) {
    Transaction transaction(*db_);
    const qint64 book = bookRow(site, indexUrl, wanted, std::nullopt, false);
    const QString name = claimNameInTransaction(book, wanted, takenElsewhere);
    transaction.commit();
    return name;
}

// Needs an open transaction, which is why migrate() can call it from within its own: SQLite
// transactions do not nest.
QString BookStore::claimNameInTransaction(qint64 book, const QString& wanted,
                                          const NameTaken& takenElsewhere) {
    Statement row = db_->prepare("SELECT site, index_url, file_name FROM books WHERE id = ?1");
    row.bind(1, book);
    if (!row.step())
        throw StoreError(StoreFault::Other, "no book " + std::to_string(book) + " in the store");
    // A claim is final: once a book has a file name, later calls return it whatever name is
    // wanted, and takenElsewhere is not asked.
    if (!row.isNull(2))
        return row.text(2);
    const QString site = row.text(0);
    const QString url = row.text(1);
    row.reset();
    Statement owner = db_->prepare("SELECT 1 FROM books WHERE file_key = ?1");
    // Each attempt is another file (the site's name and a number end it), so this ends long
    // before the limit unless the caller refuses every name.
    constexpr int kAttempts = 10000;
    // For "A" on site "s" the names tried are "A", "A（s）", "A（s）2", "A（s）3". Ownership is compared
    // by key, not by name, so "abc" is refused when another book holds "ABC".
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString name = alternativeNovelName(wanted, site, attempt);
        const QString key = novelFileKey(name, site, url);
        owner.bind(1, key);
        const bool owned = owner.step();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // must come before the next attempt binds its key.
        owner.reset();
        // The caller's check is asked only about names that no book in the store owns, and it runs
        // while the transaction is open. An empty function means there is nothing else to check.
        if (owned || (takenElsewhere && takenElsewhere(name)))
            continue;
        // file_name holds the name as chosen, before forbidden characters are replaced; file_key
        // holds the cleaned, case-folded form. The unique index on file_key backs up the search
        // above, and books without a claim do not clash there because SQLite treats NULLs as
        // distinct.
        db_->prepare("UPDATE books SET file_name = ?2, file_key = ?3 WHERE id = ?1")
            .bind(1, book)
            .bind(2, name)
            .bind(3, key)
            .run();
        return name;
    }
    throw StoreError(StoreFault::Other, "no free name for book " + std::to_string(book));
}

std::optional<qint64> BookStore::findBook(const QString& site, const QString& indexUrl) {
    Statement id = db_->prepare("SELECT id FROM books WHERE site = ?1 AND index_url = ?2");
    id.bind(1, site).bind(2, indexUrl);
    if (!id.step())
        return std::nullopt;
    return id.integer(0);
}

// The name given back is the one last set by the site, which can differ from the claimed file
// name. An unknown id throws, where findBook() returns nothing.
BookInfo BookStore::book(qint64 book) {
    Statement row = db_->prepare("SELECT site, index_url, name, author FROM books WHERE id = ?1");
    row.bind(1, book);
    if (!row.step())
        throw StoreError(StoreFault::Other, "no book " + std::to_string(book) + " in the store");
    return BookInfo{row.text(0), row.text(1), row.text(2), row.optionalText(3)};
}

// Merges field by field: a value that is absent keeps what is stored. If the store has a status
// and a description and the new details bring only a status, the description stays. The cover
// columns are not named, so a cover set earlier is kept.
void BookStore::setDetails(qint64 book, const BookDetails& details) {
    Transaction transaction(*db_);
    if (details.author)
        db_->prepare("UPDATE books SET author = ?2 WHERE id = ?1")
            .bind(1, book)
            .bind(2, details.author)
            .run();
    db_->prepare(
           "INSERT INTO book_details (book, category, status, description, update_time, "
           "latest_chapter) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (book) DO UPDATE SET "
           "category = coalesce(excluded.category, category), "
           "status = coalesce(excluded.status, status), "
           "description = coalesce(excluded.description, description), "
           "update_time = coalesce(excluded.update_time, update_time), "
           "latest_chapter = coalesce(excluded.latest_chapter, latest_chapter)")
        .bind(1, book)
        .bind(2, details.category)
        .bind(3, details.status)
        .bind(4, details.description)
        .bind(5, details.updateTime)
        .bind(6, details.latestChapter)
        .run();
    transaction.commit();
}

// The left join lets a book without a book_details row still give its author, with the other
// fields empty; only a book that does not exist throws.
BookDetails BookStore::details(qint64 book) {
    Statement row = db_->prepare(
        "SELECT b.author, d.category, d.status, d.description, d.update_time, d.latest_chapter "
        "FROM books b LEFT JOIN book_details d ON d.book = b.id WHERE b.id = ?1");
    row.bind(1, book);
    if (!row.step())
        throw StoreError(StoreFault::Other, "no book " + std::to_string(book) + " in the store");
    return BookDetails{row.optionalText(0), row.optionalText(1), row.optionalText(2),
                       row.optionalText(3), row.optionalText(4), row.optionalText(5)};
}

// Bytes, type and address are replaced together, so a type never describes an earlier picture. The
// text details in the same row are untouched, and setCover() and setDetails() may come in either
// order.
void BookStore::setCover(qint64 book, const CoverImage& cover) {
    db_->prepare(
           "INSERT INTO book_details (book, cover, cover_type, cover_url) VALUES (?1, ?2, ?3, ?4) "
           "ON CONFLICT (book) DO UPDATE SET cover = excluded.cover, "
           "cover_type = excluded.cover_type, cover_url = excluded.cover_url")
        .bind(1, book)
        .bindBlob(2, cover.bytes)
        .bind(3, cover.mediaType)
        .bind(4, cover.url)
        .run();
}

// A row made by setDetails() alone has no cover, so it is filtered out here and gives nothing,
// just like a missing row.
std::optional<CoverImage> BookStore::cover(qint64 book) {
    Statement row = db_->prepare(
        "SELECT cover, cover_type, coalesce(cover_url, '') FROM book_details "
        "WHERE book = ?1 AND cover IS NOT NULL AND cover_type IS NOT NULL");
    row.bind(1, book);
    if (!row.step())
        return std::nullopt;
    return CoverImage{row.blob(0), row.text(1), row.text(2)};
}

// Lists chapters of every state in number order. The state is cast straight from the column, and
// the SQL in setIndex() and flush() writes 0, 1 and 2 as literals, so ChapterState has to keep
// matching those numbers.
std::vector<ChapterEntry> BookStore::chapters(qint64 book) {
    std::vector<ChapterEntry> out;
    Statement rows = db_->prepare(
        "SELECT num, url, title, state, coalesce(reason, '') FROM chapters WHERE book = ?1 "
        "ORDER BY num");
    rows.bind(1, book);
    while (rows.step())
        out.push_back(ChapterEntry{static_cast<int>(rows.integer(0)), rows.text(1),
                                   rows.optionalText(2), static_cast<ChapterState>(rows.integer(3)),
                                   rows.text(4)});
    return out;
}

// Each comparison counts as 1 or 0, so the sum is the number fetched; over no chapters it is NULL,
// made 0 here. The fetched count comes first in the result: two fetched out of three gives {2, 3}.
BookStore::ChapterCount BookStore::chapterCount(qint64 book) {
    Statement count =
        db_->prepare("SELECT count(*), coalesce(sum(state = ?2), 0) FROM chapters WHERE book = ?1");
    count.bind(1, book).bind(2, static_cast<int>(ChapterState::Fetched));
    if (!count.step())
        return {};
    return {static_cast<int>(count.integer(1)), static_cast<int>(count.integer(0))};
}

// Returns how many links were not in the old index, counted alike for both modes. The links need
// distinct numbers of 0 or more: a repeat breaks UNIQUE (book, num), and a negative one would be
// deleted at the end. Queued outcomes find their chapter by number, so flush() before renumbering.
int BookStore::setIndex(qint64 book, const std::vector<ChapterLink>& links, Index how) {
    Transaction transaction(*db_);
    // The k-th link to an address is the chapter that was the k-th link to it before.
    std::map<QString, std::deque<int>> known;
    for (const ChapterEntry& entry : chapters(book))
        known[entry.url].push_back(entry.num);
    if (how == Index::Replace) {
        db_->prepare("DELETE FROM chapters WHERE book = ?1").bind(1, book).run();
    } else {
        // Out of the way of the new numbers while the chapters are renumbered.
        db_->prepare("UPDATE chapters SET num = -num - 1 WHERE book = ?1").bind(1, book).run();
    }
    // Changes the number in place, so the row keeps its id and with it the text, state and reason.
    // A title already stored wins over the link's.
    Statement renumber = db_->prepare(
        "UPDATE chapters SET num = ?3, title = coalesce(title, ?4) WHERE book = ?1 AND "
        "num = -?2 - 1");
    Statement insert = db_->prepare(
        "INSERT INTO chapters (book, num, url, title, state) VALUES (?1, ?2, ?3, ?4, 0)");
    int added = 0;
    // With A=1, B=2 stored and X=1, A=2, B=3 coming in, A and B wait at -2 and -3. X is inserted
    // as 1, A moves from -2 to 2, B from -3 to 3, and 1 is returned.
    for (const ChapterLink& link : links) {
        auto found = known.find(link.url);
        const bool wasThere = found != known.end() && !found->second.empty();
        if (wasThere && how == Index::Merge) {
            renumber.bind(1, book)
                .bind(2, found->second.front())
                .bind(3, link.num)
                .bind(4, link.title)
                .run();
        } else {
            insert.bind(1, book).bind(2, link.num).bind(3, link.url).bind(4, link.title).run();
        }
        // Each old chapter is matched once: if an address was listed twice and now comes three
        // times, the third link is a new chapter.
        if (wasThere)
            found->second.pop_front();
        else
            ++added;
    }
    // Rows still below zero were matched by no link; they left the index, and their texts go with
    // them by the cascade.
    db_->prepare("DELETE FROM chapters WHERE book = ?1 AND num < 0").bind(1, book).run();
    transaction.commit();
    return added;
}

// Only queues the outcome; the time noted is that of the fetch, not of the later flush().
void BookStore::chapterFetched(qint64 book, int num, const std::optional<QString>& title,
                               const QString& text) {
    pending_.push_back(Pending{book, num, ChapterState::Fetched, title, text, currentTimeText()});
}

// The reason travels in the field that holds the text of a fetched chapter; flush() tells them
// apart by state.
void BookStore::chapterFailed(qint64 book, int num, const QString& reason) {
    pending_.push_back(Pending{book, num, ChapterState::Failed, std::nullopt, reason, QString()});
}

// Compiles the statement on first use and keeps it for later flushes. Once the slot is filled, sql
// is ignored, so each slot must always be passed the same text.
Statement& BookStore::cached(std::optional<Statement>& statement, const char* sql) {
    if (!statement)
        statement.emplace(*db_, sql);
    return *statement;
}

void BookStore::flush() {
    if (pending_.empty())
        return;
    Transaction transaction(*db_);
    Statement& fetched =
        cached(fetched_,
               "UPDATE chapters SET title = ?3, fetched_at = ?4, state = 1, reason = NULL "
               "WHERE book = ?1 AND num = ?2");
    Statement& text = cached(text_,
                             "INSERT OR REPLACE INTO chapter_texts (chapter, text) "
                             "SELECT id, ?3 FROM chapters WHERE book = ?1 AND num = ?2");
    // A failure never overrides a chapter already fetched: a failed second try leaves its state
    // and text as they were.
    Statement& failed = cached(
        failed_,
        "UPDATE chapters SET state = 2, reason = ?3 WHERE book = ?1 AND num = ?2 AND state <> 1");
    // Applied in the order queued, so a failure followed by a success ends as fetched with the
    // reason cleared. A number that is not in the index matches no row and writes nothing.
    for (const Pending& chapter : pending_) {
        if (chapter.state == ChapterState::Fetched) {
            fetched.bind(1, chapter.book)
                .bind(2, chapter.num)
                .bind(3, chapter.title)
                .bind(4, chapter.when)
                .run();
            text.bind(1, chapter.book).bind(2, chapter.num).bind(3, chapter.text).run();
        } else
            failed.bind(1, chapter.book).bind(2, chapter.num).bind(3, chapter.text).run();
    }
    transaction.commit();
    // Cleared only after the commit: if anything above throws, the queue is still whole, and a
    // later flush() can repeat it, since writing the same outcomes twice gives the same rows.
    pending_.clear();
}

// Same chapters and order as forEachFetchedUtf8(), but with strings of their own that the callback
// may keep.
void BookStore::forEachFetched(qint64 book, const std::function<void(const StoredChapter&)>& each) {
    forEachFetchedUtf8(book, [&](const StoredChapterUtf8& chapter) {
        const auto text = [](std::string_view bytes) {
            return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
        };
        each(StoredChapter{
            chapter.num,
            chapter.title ? std::optional<QString>(text(*chapter.title)) : std::nullopt,
            text(chapter.text)});
    });
}

// Hands over one row at a time, so a long book is never held in memory whole. The views point into
// the current row and end with the next step; a callback that keeps any of it must copy.
void BookStore::forEachFetchedUtf8(qint64 book,
                                   const std::function<void(const StoredChapterUtf8&)>& each) {
    Statement rows = db_->prepare(
        "SELECT c.num, c.title, coalesce(t.text, '') FROM chapters c "
        "LEFT JOIN chapter_texts t ON t.chapter = c.id WHERE c.book = ?1 AND c.state = 1 "
        "ORDER BY c.num");
    rows.bind(1, book);
    while (rows.step())
        each(StoredChapterUtf8{
            static_cast<int>(rows.integer(0)),
            rows.isNull(1) ? std::nullopt : std::optional<std::string_view>(rows.utf8(1)),
            rows.utf8(2)});
}

// Gives nothing both for a number not in the index and for a chapter that is not fetched or has
// failed.
std::optional<StoredChapter> BookStore::fetchedChapter(qint64 book, int num) {
    Statement row = db_->prepare(
        "SELECT c.title, coalesce(t.text, '') FROM chapters c "
        "LEFT JOIN chapter_texts t ON t.chapter = c.id WHERE c.book = ?1 AND c.num = ?2 AND "
        "c.state = 1");
    row.bind(1, book).bind(2, num);
    if (!row.step())
        return std::nullopt;
    return StoredChapter{num, row.optionalText(0), row.text(1)};
}

}  // namespace tomeloom::store
