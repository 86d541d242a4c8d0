// A book downloaded again, fresh or in one of the modes, once the store already holds it: the
// program's own executable in its download role against the fake site, the store in a temporary
// folder. What the store holds of a book never goes for a crawl that could not read the index,
// and a download that read no index says it failed.
#include <gtest/gtest.h>

#include <QProcess>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "backend/main_run.h"
#include "crawler/novel_file.h"
#include "platform/message_queue.h"
#include "protocol/download_control.h"
#include "protocol/job_message.h"
#include "store/book_store.h"
#include "tests/fakesite/fake_site.h"
#include "tests/testing/download_job_fixture.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;

namespace {

const QString kSite = QStringLiteral("棉花糖");

class DownloadAgain : public testing_support::DownloadJobFixture {
protected:
    // One download job as the dispatcher runs it; its final record.
    JobMessage run(const fakesite::Book& book, const QString& mode = QString(),
                   const std::optional<QString>& author = std::nullopt) {
        JobMessage sent = downloadOf(book, kSite, mode);
        if (author)
            sent["novel_author"] = toUtf8(*author);
        return runWithProgress(sent).record;
    }
    // What the store holds of `book`, read without changing it.
    std::optional<store::BookInfo> storedBook(const fakesite::Book& book) const {
        store::BookStore books(storePath());
        const std::optional<qint64> id = books.findBook(kSite, site.indexUrl(book));
        if (!id)
            return std::nullopt;
        return books.book(*id);
    }
    // The chapters of `book` in the store, by number, and their states.
    std::map<int, store::ChapterState> stored(const fakesite::Book& book) const {
        store::BookStore books(storePath());
        std::map<int, store::ChapterState> out;
        if (const std::optional<qint64> id = books.findBook(kSite, site.indexUrl(book)))
            for (const store::ChapterEntry& chapter : books.chapters(*id))
                out[chapter.num] = chapter.state;
        return out;
    }
    static std::map<int, store::ChapterState> allFetched(int chapters) {
        std::map<int, store::ChapterState> out;
        for (int n = 1; n <= chapters; ++n)
            out[n] = store::ChapterState::Fetched;
        return out;
    }
};

// A fresh download of a finished book starts it over: every chapter of the index as it is now
// is asked for once, and the book holds those and no chapter the site has dropped since.
TEST_F(DownloadAgain, AFreshDownloadOfAFinishedBookFetchesTheWholeIndexAsItIsNow) {
    fakesite::Book book = site.addBook(kSite, QStringLiteral("重下之书"), 12);
    ASSERT_EQ(run(book)["download_flag"], 2);

    book = site.addBook(kSite, book.name, 9);
    site.resetCounters();
    const JobMessage again = run(book);
    EXPECT_EQ(again["download_flag"], 2);
    EXPECT_FALSE(again.contains("missing"));
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    EXPECT_EQ(stored(book), allFetched(9));
    EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), 9);
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(site.requestCount(chapterPath(book, n)), 1) << n;
}

// An index that cannot be read, or that lists no chapter at all (the site's page broke for a
// while), tells nothing about the book: whatever the mode, the download fails, the store keeps
// every chapter it had, and the book's file stays as it was.
TEST_F(DownloadAgain, AnIndexThatCannotBeReadFailsTheDownloadAndTakesNothingFromTheBook) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("断目录之书"), 6);
    ASSERT_EQ(run(book)["download_flag"], 2);
    const QByteArray file = readFile(novelPath(book.name));
    ASSERT_EQ(file, site.expectedNovelFile(book));

    fakesite::Knobs missing;
    missing.status = 404;
    fakesite::Knobs withoutChapters;
    withoutChapters.overrideBody = true;
    withoutChapters.body =
        "<html><head><title>目录</title></head><body><p>暂无章节</p></body></html>";
    const std::pair<const char*, fakesite::Knobs> faults[] = {
        {"not found", missing}, {"no chapter links", withoutChapters}};
    const char* const modes[] = {"", kModeContinue, kModeFill, kModeUpdate};
    for (const auto& [fault, knobs] : faults)
        for (const char* mode : modes) {
            SCOPED_TRACE(std::string(fault) + ", mode \"" + mode + "\"");
            site.clearKnobs();
            site.setKnobs(QUrl(site.indexUrl(book)).path().toStdString(), knobs);
            site.resetCounters();
            const JobMessage record = run(book, QString::fromLatin1(mode));
            EXPECT_EQ(record["download_flag"], 3);
            EXPECT_FALSE(record.contains("new_chapters"));
            EXPECT_EQ(stored(book), allFetched(6));
            EXPECT_EQ(readFile(novelPath(book.name)), file);
            EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), 0);
        }
}

// "update" is for chapters the site added; a chapter that failed for good is left to "fill",
// and stays missing until then.
TEST_F(DownloadAgain, UpdateFetchesOnlyAddedChaptersAndLeavesFailedOnesToFill) {
    fakesite::Book book = site.addBook(kSite, QStringLiteral("更新缺章之书"), 6);
    fakesite::Knobs gone;
    gone.status = 404;
    site.setKnobs(chapterPath(book, 3), gone);
    ASSERT_EQ(run(book)["missing"], 1);

    site.clearKnobs();
    book = site.addBook(kSite, book.name, 8);
    site.resetCounters();
    const JobMessage update = run(book, QString::fromLatin1(kModeUpdate));
    EXPECT_EQ(update["download_flag"], 2);
    EXPECT_EQ(update["new_chapters"], 2);
    EXPECT_EQ(update["missing"], 1);
    EXPECT_EQ(update["missing_chapters"], JobMessage::array({toUtf8(site.chapterTitle(book, 3))}));
    EXPECT_EQ(readFile(novelPath(book.name)), expectedFile(book, {3}));
    EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), 2);
    for (int n = 7; n <= 8; ++n)
        EXPECT_EQ(site.requestCount(chapterPath(book, n)), 1) << n;
    EXPECT_EQ(stored(book).at(3), store::ChapterState::Failed);
}

// The author comes with a hit of a search; a download started without one (the command line,
// "update") keeps the one the store has, and a new one takes its place.
TEST_F(DownloadAgain, ADownloadWithoutAnAuthorKeepsTheOneTheStoreHas) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("作者之书"), 2);
    const struct {
        const char* mode;
        std::optional<QString> author;
        QString stored;
    } steps[] = {
        {"", QStringLiteral("甲作者"), QStringLiteral("甲作者")},
        {"", std::nullopt, QStringLiteral("甲作者")},
        {kModeUpdate, QString(), QStringLiteral("甲作者")},
        {kModeContinue, QStringLiteral("乙作者"), QStringLiteral("乙作者")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.author.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(run(book, QString::fromLatin1(step.mode), step.author)["download_flag"], 2);
        const std::optional<store::BookInfo> info = storedBook(book);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->author.value_or(QStringLiteral("(none)")), step.stored);
    }
}

}  // namespace
