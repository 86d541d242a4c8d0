// The book store on its own, on real SQLite files in a temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "store/book_store.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom::store;

namespace {

// Numbers the addresses from 1 in the order given and leaves the last field unset. Repeats are
// kept: "a", "b", "a" become chapters 1, 2 and 3.
std::vector<ChapterLink> links(std::initializer_list<const char*> urls) {
    std::vector<ChapterLink> out;
    int num = 0;
    for (const char* url : urls)
        out.push_back(ChapterLink{++num, QString::fromLatin1(url), std::nullopt});
    return out;
}

void setUserVersion(const QString& path, int version) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    const std::string sql = "PRAGMA user_version=" + std::to_string(version);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

}  // namespace

TEST(BookStore, MergingAnIndexKeepsWhatEachChapterHadByAddressAndOccurrence) {
    testing_support::TempCurrentDir dir;
    BookStore store(dir.file(QStringLiteral("library.db")));
    const qint64 book =
        store.openBook(QStringLiteral("站"), QStringLiteral("http://x/1/"), QStringLiteral("书"));
    // The result counts the chapters that are new to the book; the second "a" counts as one of its
    // own.
    EXPECT_EQ(store.setIndex(book, links({"a", "b", "a", "c"}), BookStore::Index::Replace), 4);
    store.chapterFetched(book, 1, QStringLiteral("A1"), QStringLiteral("one"));
    store.chapterFetched(book, 3, QStringLiteral("A2"), QStringLiteral("two"));
    store.chapterFailed(book, 2, QStringLiteral("HTTP status 404"));
    // Chapter 1 already has its text, so this failure must leave no trace; its state is checked
    // after the merge.
    store.chapterFailed(book, 1, QStringLiteral("a later failure never undoes a fetch"));
    store.flush();

    // The site put a chapter in front and dropped "c".
    EXPECT_EQ(store.setIndex(book, links({"new", "a", "b", "a"}), BookStore::Index::Merge), 1);
    // Each number moved by one, but the first "a" keeps A1 and the second keeps A2, as they are
    // matched by address and occurrence. Only "new" was added, hence the result of 1, and "c" is
    // gone, hence four entries.
    const std::vector<ChapterEntry> chapters = store.chapters(book);
    ASSERT_EQ(chapters.size(), 4u);
    // The vector counts from 0 and chapters from 1: chapters[0] is chapter 1, the new one, which
    // has had no attempt yet.
    EXPECT_EQ(chapters[0].state, ChapterState::Waiting);
    EXPECT_EQ(chapters[1].title, QStringLiteral("A1"));
    EXPECT_EQ(chapters[1].state, ChapterState::Fetched);
    EXPECT_EQ(chapters[2].state, ChapterState::Failed);
    EXPECT_EQ(chapters[2].reason, QStringLiteral("HTTP status 404"));
    EXPECT_EQ(chapters[3].title, QStringLiteral("A2"));
    std::vector<QString> texts;
    // Visits fetched chapters alone, in book order: the waiting "new" and the failed "b" are
    // passed over.
    store.forEachFetched(book, [&](const StoredChapter& c) { texts.push_back(c.text); });
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("one"), QStringLiteral("two")}));

    // Two books never share chapters; the same key is the same book.
    const qint64 other =
        store.openBook(QStringLiteral("站"), QStringLiteral("http://x/2/"), QStringLiteral("书"));
    EXPECT_NE(other, book);
    EXPECT_TRUE(store.chapters(other).empty());
    // Site and index address make the key. Another name for the same pair still finds the first
    // book.
    EXPECT_EQ(
        store.openBook(QStringLiteral("站"), QStringLiteral("http://x/1/"), QStringLiteral("新名")),
        book);
}

TEST(BookStore, OpensEachSchemaVersionItKnowsAndRefusesALaterOne) {
    testing_support::TempCurrentDir dir;
    const QString path = dir.file(QStringLiteral("library.db"));
    {
        // The block closes the store before the file is opened again.
        BookStore store(path);
        store.openBook(QStringLiteral("站"), QStringLiteral("u"), QStringLiteral("书"));
    }
    // Opening again keeps the books.
    {
        BookStore store(path);
        const qint64 book =
            store.openBook(QStringLiteral("站"), QStringLiteral("u"), QStringLiteral("书"));
        EXPECT_EQ(book, 1);
    }
    setUserVersion(path, BookStore::kSchemaVersion + 1);
    // Written out instead of using EXPECT_THROW, because the fault inside the error has to be
    // checked too.
    try {
        BookStore store(path);
        ADD_FAILURE() << "a store of a later version was opened";
    } catch (const StoreError& error) {
        // Other and not Corrupt: a caller must be able to tell a newer store from a damaged one,
        // which may be moved aside.
        EXPECT_EQ(error.fault(), StoreFault::Other);
    }
}

TEST(BookStore, ADamagedFileIsToldApartAndMovedAsideWithItsJournal) {
    testing_support::TempCurrentDir dir;
    const QString path = dir.file(QStringLiteral("library.db"));
    // Filler that lacks the header of an SQLite file, so it cannot be read as a database.
    testing_support::writeFile(path, QByteArray(4096, '\x5a'));
    try {
        BookStore store(path);
        ADD_FAILURE() << "a damaged store was opened";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.fault(), StoreFault::Corrupt) << error.what();
    }
    // Made after the failed open, so that only moveAside deals with it. It has to travel with its
    // store, or it would lie beside whatever new store is created at the same path.
    testing_support::writeFile(path + QStringLiteral("-wal"), "journal");
    const QString aside = BookStore::moveAside(path);
    // An empty name would mean that nothing was moved, and the checks below build on it.
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_TRUE(aside.startsWith(path + QStringLiteral(".corrupt-")));
    EXPECT_EQ(testing_support::readFile(aside), QByteArray(4096, '\x5a'));
    EXPECT_EQ(testing_support::readFile(aside + QStringLiteral("-wal")), "journal");
    EXPECT_FALSE(QFile::exists(path));
    // The path is free again and takes a new store. The braces are needed: BookStore(path) as a
    // statement would declare a variable called path.
    EXPECT_NO_THROW(BookStore{path});
}

// Downloads started together all make the same new store file at once: every one of them must
// open it, whichever turns it into a write-ahead log first.
TEST(BookStore, ManyOpeningANewFileAtOnceAllSucceed) {
    testing_support::TempCurrentDir dir;
    constexpr int kOpeners = 6;
    // A new file in each round, since only the first opening of a file has to create it and switch
    // its journal.
    for (int round = 0; round < 40; ++round) {
        const QString path = dir.file(QStringLiteral("library-%1.db").arg(round));
        // Starting gate: each thread counts itself in and spins until all six are there, so that
        // the openings really overlap.
        std::atomic<int> ready{0};
        // One slot per thread, so they can write without a lock. The slots are read only after the
        // joins.
        std::vector<std::string> failures(kOpeners);
        std::vector<std::thread> openers;
        for (int i = 0; i < kOpeners; ++i)
            openers.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kOpeners) {
                }
                // An exception that left the thread would end the whole test program, so a failure
                // is kept as text and reported by the main thread.
                try {
                    BookStore store(path);
                    store.openBook(QStringLiteral("站"), QStringLiteral("http://x/%1/").arg(i),
                                   QStringLiteral("书"));
                } catch (const StoreError& error) {
                    failures[i] = error.what();
                }
            });
        for (std::thread& opener : openers)
            opener.join();
        for (int i = 0; i < kOpeners; ++i)
            ASSERT_EQ(failures[i], "") << "round " << round << ", opener " << i;
    }
}

// Books a store of the first version already holds get their names in the order they came, so
// the book that had a file keeps it and a later book of the same name or file takes another.
TEST(BookStore, BooksOfAnOlderStoreClaimTheirNamesInTheOrderTheyCame) {
    testing_support::TempCurrentDir dir;
    const QString path = dir.file(QStringLiteral("library.db"));
    {
        // Builds a version 1 file by hand. Books u1 and u2 share a name; u3 and u4 differ in it,
        // but only by a character that is replaced in file names, so both would want the same
        // file.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        const char* sql =
            "CREATE TABLE books (id INTEGER PRIMARY KEY, site TEXT NOT NULL, index_url TEXT NOT "
            "NULL, name TEXT NOT NULL, author TEXT, UNIQUE (site, index_url));"
            "CREATE TABLE chapters (id INTEGER PRIMARY KEY, book INTEGER NOT NULL REFERENCES "
            "books (id) ON DELETE CASCADE, num INTEGER NOT NULL, url TEXT NOT NULL, title TEXT, "
            "fetched_at TEXT, state INTEGER NOT NULL DEFAULT 0, reason TEXT, UNIQUE (book, num));"
            "CREATE TABLE chapter_texts (chapter INTEGER PRIMARY KEY REFERENCES chapters (id) ON "
            "DELETE CASCADE, text TEXT NOT NULL);"
            "INSERT INTO books (site, index_url, name) VALUES ('甲站', 'u1', '书'), "
            "('乙站', 'u2', '书'), ('甲站', 'u3', '问:答'), ('甲站', 'u4', '问?答');"
            "PRAGMA user_version=1;";
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Opening brings the old file up to date and settles the names: u1 gets the plain one, and u2,
    // which came later, gets its site added.
    BookStore store(path);
    const struct {
        const char* url;
        const char* site;
        QString name;
    } books[] = {
        {"u1", "甲站", QStringLiteral("书")},
        {"u2", "乙站", QStringLiteral("书（乙站）")},
        {"u3", "甲站", QStringLiteral("问:答")},
        {"u4", "甲站", QStringLiteral("问?答（甲站）")},
    };
    for (const auto& book : books) {
        // Whatever name a later download asks for, the book keeps its own.
        EXPECT_EQ(store.claimName(QString::fromUtf8(book.site), QString::fromLatin1(book.url),
                                  QStringLiteral("别的名字")),
                  book.name)
            << book.url;
    }
    // A new book of a name that is taken, and one refused by its caller, go on to the next.
    EXPECT_EQ(store.claimName(QStringLiteral("乙站"), QStringLiteral("u5"), QStringLiteral("书")),
              QStringLiteral("书（乙站）2"));
    // The callback answers true for a name the caller will not have. Nobody holds this one, yet it
    // is passed over and the form with the site is given.
    EXPECT_EQ(store.claimName(QStringLiteral("丙站"), QStringLiteral("u6"), QStringLiteral("新书"),
                              [](const QString& name) { return name == QStringLiteral("新书"); }),
              QStringLiteral("新书（丙站）"));
}
