// The book store on its own, on real SQLite files in a temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "store/book_store.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom::store;

namespace {

// Numbers the chapters from 1 in the order given and leaves the optional third field empty. An
// address may be repeated, and each repeat is a chapter of its own.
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

// A merge pairs old and new chapters by address and by which repeat of that address it is, not by
// number. From a, b, a, c to new, a, b, a, the first "a" moves from 1 to 2, "b" from 2 to 3 and
// the second "a" from 3 to 4, each with its title, state and text.
TEST(BookStore, MergingAnIndexKeepsWhatEachChapterHadByAddressAndOccurrence) {
    testing_support::TempCurrentDir dir;
    BookStore store(dir.file(QStringLiteral("library.db")));
    const qint64 book =
        store.openBook(QStringLiteral("站"), QStringLiteral("http://x/1/"), QStringLiteral("书"));
    // With no earlier index all four links count as new, the second "a" included. The merge below
    // returns 1, since "new" is the one link without a partner.
    EXPECT_EQ(store.setIndex(book, links({"a", "b", "a", "c"}), BookStore::Index::Replace), 4);
    store.chapterFetched(book, 1, QStringLiteral("A1"), QStringLiteral("one"));
    store.chapterFetched(book, 3, QStringLiteral("A2"), QStringLiteral("two"));
    store.chapterFailed(book, 2, QStringLiteral("HTTP status 404"));
    store.chapterFailed(book, 1, QStringLiteral("a later failure never undoes a fetch"));
    store.flush();

    // The site put a chapter in front and dropped "c".
    EXPECT_EQ(store.setIndex(book, links({"new", "a", "b", "a"}), BookStore::Index::Merge), 1);
    // The entries come in chapter order, so chapters[1] is number 2, the first "a". It must still
    // be Fetched although a failure was reported for it after its text.
    const std::vector<ChapterEntry> chapters = store.chapters(book);
    ASSERT_EQ(chapters.size(), 4u);
    EXPECT_EQ(chapters[0].state, ChapterState::Waiting);
    EXPECT_EQ(chapters[1].title, QStringLiteral("A1"));
    EXPECT_EQ(chapters[1].state, ChapterState::Fetched);
    EXPECT_EQ(chapters[2].state, ChapterState::Failed);
    EXPECT_EQ(chapters[2].reason, QStringLiteral("HTTP status 404"));
    EXPECT_EQ(chapters[3].title, QStringLiteral("A2"));
    // Waiting and failed chapters are passed over: of the four, numbers 2 and 4 hold text, and
    // they are visited in that order.
    std::vector<QString> texts;
    store.forEachFetched(book, [&](const StoredChapter& c) { texts.push_back(c.text); });
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("one"), QStringLiteral("two")}));

    // Two books never share chapters; the same key is the same book.
    const qint64 other =
        store.openBook(QStringLiteral("站"), QStringLiteral("http://x/2/"), QStringLiteral("书"));
    // Site and index address together make the key and the name has no part in it: the same name
    // at another address is a new book, and another name at the same address gives the old id.
    EXPECT_NE(other, book);
    EXPECT_TRUE(store.chapters(other).empty());
    EXPECT_EQ(
        store.openBook(QStringLiteral("站"), QStringLiteral("http://x/1/"), QStringLiteral("新名")),
        book);
}

// The store is closed by the end of each block before the file is opened again or its version is
// changed from outside.
TEST(BookStore, OpensEachSchemaVersionItKnowsAndRefusesALaterOne) {
    testing_support::TempCurrentDir dir;
    const QString path = dir.file(QStringLiteral("library.db"));
    {
        BookStore store(path);
        store.openBook(QStringLiteral("站"), QStringLiteral("u"), QStringLiteral("书"));
    }
    // Opening again keeps the books.
    {
        BookStore store(path);
        const qint64 book =
            store.openBook(QStringLiteral("站"), QStringLiteral("u"), QStringLiteral("书"));
        // SQLite gives the first row of a new table the id 1, so getting 1 again shows that the
        // row was found and not added a second time.
        EXPECT_EQ(book, 1);
    }
    // One above the newest known version has to be refused with Other rather than Corrupt, so that
    // a caller can tell a sound file of a later program from a damaged one.
    setUserVersion(path, BookStore::kSchemaVersion + 1);
    try {
        BookStore store(path);
        ADD_FAILURE() << "a store of a later version was opened";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.fault(), StoreFault::Other);
    }
}

TEST(BookStore, ADamagedFileIsToldApartAndMovedAsideWithItsJournal) {
    testing_support::TempCurrentDir dir;
    const QString path = dir.file(QStringLiteral("library.db"));
    // A page of one repeated byte lacks the header that each SQLite file begins with, so SQLite
    // does not take it for a database.
    testing_support::writeFile(path, QByteArray(4096, '\x5a'));
    try {
        BookStore store(path);
        ADD_FAILURE() << "a damaged store was opened";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.fault(), StoreFault::Corrupt) << error.what();
    }
    // SQLite looks for its write-ahead log at the database's path plus "-wal", so log and database
    // have to move together, or a new store at the old path would find a stale log. It is written
    // after the failed open, which therefore does not meet this made-up one.
    testing_support::writeFile(path + QStringLiteral("-wal"), "journal");
    const QString aside = BookStore::moveAside(path);
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_TRUE(aside.startsWith(path + QStringLiteral(".corrupt-")));
    EXPECT_EQ(testing_support::readFile(aside), QByteArray(4096, '\x5a'));
    EXPECT_EQ(testing_support::readFile(aside + QStringLiteral("-wal")), "journal");
    EXPECT_FALSE(QFile::exists(path));
    // With the path free again a new store can be made there. The braces matter: BookStore(path)
    // as a statement would declare a variable named path instead of opening the file.
    EXPECT_NO_THROW(BookStore{path});
}

// Downloads started together all make the same new store file at once: every one of them must
// open it, whichever turns it into a write-ahead log first.
TEST(BookStore, ManyOpeningANewFileAtOnceAllSucceed) {
    testing_support::TempCurrentDir dir;
    constexpr int kOpeners = 6;
    // The race exists just while a file is being created, so each round takes a new path.
    for (int round = 0; round < 40; ++round) {
        const QString path = dir.file(QStringLiteral("library-%1.db").arg(round));
        std::atomic<int> ready{0};
        // Sized before the threads start, so that each one writes its own element and no lock is
        // needed.
        std::vector<std::string> failures(kOpeners);
        std::vector<std::thread> openers;
        // The index is captured by value because the loop goes on changing it; the rest is shared
        // by reference and outlives the threads, which are joined within the round.
        for (int i = 0; i < kOpeners; ++i)
            openers.emplace_back([&, i] {
                // Each thread counts itself in and spins until all six are there, so that the
                // opens fall as close together as possible.
                ++ready;
                while (ready.load() < kOpeners) {
                }
                // An exception that left the thread's function would end the whole program, so its
                // message is kept and checked on the main thread.
                try {
                    BookStore store(path);
                    store.openBook(QStringLiteral("站"), QStringLiteral("http://x/%1/").arg(i),
                                   QStringLiteral("书"));
                } catch (const StoreError& error) {
                    failures[i] = error.what();
                }
            });
        // The messages may be read only after every thread has been joined.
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
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // Tables of version 1, where books have no file_name or file_key yet. The four rows get
        // ids 1 to 4 in the order listed, which is the order of their claims.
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
    BookStore store(path);
    // u2 finds its name taken by u1 and adds its site. u4 differs from u3 in one punctuation mark
    // and still has to give way, so names that differ can clash too.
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
    // The callback returns true for a name its caller refuses. The plain name is free here, yet
    // the claim moves on to the one with the site added.
    EXPECT_EQ(store.claimName(QStringLiteral("丙站"), QStringLiteral("u6"), QStringLiteral("新书"),
                              [](const QString& name) { return name == QStringLiteral("新书"); }),
              QStringLiteral("新书（丙站）"));
}

// A store of the second version, as the program wrote it before books had details, is upgraded
// in place: its books and chapters stay, the author it had stays until a page names one, and
// details and a cover can be kept from then on.
TEST(BookStore, AStoreWrittenBeforeDetailsIsUpgradedInPlace) {
    testing_support::TempCurrentDir dir;
    const QString path = dir.file(QStringLiteral("library.db"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // The tables of version 1 followed by the columns and the unique index of version 2. State
        // 1 in the chapter row has to be the stored value of Fetched, as fetchedChapter is
        // expected to return its text below.
        const char* sql =
            "CREATE TABLE books (id INTEGER PRIMARY KEY, site TEXT NOT NULL, index_url TEXT NOT "
            "NULL, name TEXT NOT NULL, author TEXT, UNIQUE (site, index_url));"
            "CREATE TABLE chapters (id INTEGER PRIMARY KEY, book INTEGER NOT NULL REFERENCES "
            "books (id) ON DELETE CASCADE, num INTEGER NOT NULL, url TEXT NOT NULL, title TEXT, "
            "fetched_at TEXT, state INTEGER NOT NULL DEFAULT 0, reason TEXT, UNIQUE (book, num));"
            "CREATE TABLE chapter_texts (chapter INTEGER PRIMARY KEY REFERENCES chapters (id) ON "
            "DELETE CASCADE, text TEXT NOT NULL);"
            "ALTER TABLE books ADD COLUMN file_name TEXT;"
            "ALTER TABLE books ADD COLUMN file_key TEXT;"
            "CREATE UNIQUE INDEX books_file_key ON books (file_key);"
            "INSERT INTO books (site, index_url, name, author, file_name, file_key) VALUES "
            "('甲站', 'u1', '书', '旧作者', '书', 'k1');"
            "INSERT INTO chapters (book, num, url, title, state) VALUES (1, 1, 'c1', '第一章', 1);"
            "INSERT INTO chapter_texts (chapter, text) VALUES (1, '正文');"
            "PRAGMA user_version=2;";
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    {
        BookStore store(path);
        // The lookup gives an empty optional for an unknown book, so a row lost in the upgrade
        // would show here.
        const std::optional<qint64> book =
            store.findBook(QStringLiteral("甲站"), QStringLiteral("u1"));
        ASSERT_TRUE(book.has_value());
        // The whole struct is compared, so every detail except the author must still be unset
        // after the upgrade.
        BookDetails before;
        before.author = QStringLiteral("旧作者");
        EXPECT_EQ(store.details(*book), before);
        EXPECT_FALSE(store.cover(*book).has_value());
        ASSERT_TRUE(store.fetchedChapter(*book, 1).has_value());
        EXPECT_EQ(store.fetchedChapter(*book, 1)->text, QStringLiteral("正文"));

        BookDetails page;
        page.status = QStringLiteral("连载");
        page.description = QStringLiteral("第一行\n第二行");
        store.setDetails(*book, page);
        store.setCover(*book,
                       CoverImage{QByteArray("\x89PNG\r\n\x1A\n", 8), QStringLiteral("image/png"),
                                  QStringLiteral("http://i/1")});
        // A later page that says less keeps what the earlier one said; what it says replaces.
        BookDetails later;
        later.author = QStringLiteral("新作者");
        later.status = QStringLiteral("完结");
        store.setDetails(*book, later);
    }
    // A second store on the same file shows that details and cover were written to disk, not just
    // held by the first object.
    BookStore again(path);
    const qint64 book = *again.findBook(QStringLiteral("甲站"), QStringLiteral("u1"));
    const BookDetails details = again.details(book);
    EXPECT_EQ(details.author, QStringLiteral("新作者"));
    EXPECT_EQ(details.status, QStringLiteral("完结"));
    EXPECT_EQ(details.description, QStringLiteral("第一行\n第二行"));
    // Neither page named a category, so it must read as unset, not as an empty text.
    EXPECT_FALSE(details.category.has_value());
    const std::optional<CoverImage> cover = again.cover(book);
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(cover->bytes, QByteArray("\x89PNG\r\n\x1A\n", 8));
    EXPECT_EQ(cover->mediaType, QStringLiteral("image/png"));
    // A download without an author keeps the one the page gave.
    again.openBook(QStringLiteral("甲站"), QStringLiteral("u1"), QStringLiteral("书"));
    EXPECT_EQ(again.details(book).author, QStringLiteral("新作者"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt* version = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr);
        // A failed prepare leaves the statement null, and stepping a null statement does not
        // return SQLITE_ROW, so this check covers both calls.
        ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(version, 0), BookStore::kSchemaVersion);
        // Pins the number itself: whoever raises the schema version has to come back to this test.
        EXPECT_EQ(BookStore::kSchemaVersion, 3);
        // The statement goes first, because sqlite3_close refuses to close a connection that still
        // has one open.
        sqlite3_finalize(version);
        sqlite3_close(db);
    }
}
