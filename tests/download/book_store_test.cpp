// The book store under real download jobs: the program's own executable in its download role,
// against the fake site, with a real SQLite file in a temporary folder. What a job fetched is in
// the store whatever happens to the job, and the modes "continue", "fill" and "update" fetch only
// what the store lacks.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "backend/main_run.h"
#include "crawler/novel_file.h"
#include "platform/message_queue.h"
#include "protocol/download_control.h"
#include "protocol/job_message.h"
#include "store/book_store.h"
#include "tests/fakesite/fake_site.h"
#include "tests/testing/download_job_fixture.h"
#include "tests/testing/small_disk.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;

namespace {

// The key sent in each job's message; `stored` opens the book under the same key, so the two must
// agree or the test would look at another book's rows.
const QString kSite = QStringLiteral("棉花糖");

using Outcome = testing_support::JobOutcome;

fakesite::Knobs notFound() {
    fakesite::Knobs knobs;
    knobs.status = 404;
    return knobs;
}

fakesite::Knobs slow(int ms) {
    fakesite::Knobs knobs;
    knobs.latencyMs = ms;
    return knobs;
}

class BookStoreJob : public testing_support::DownloadJobFixture {
protected:
    // Runs one download job as the dispatcher does. `whileRunning` sees each progress message
    // and may act on the job.
    Outcome run(const fakesite::Book& book, const QString& mode = QString(),
                const std::function<void(const JobMessage&, QProcess&)>& whileRunning = {}) {
        return runWithProgress(downloadOf(book, kSite, mode), whileRunning);
    }
    // As above for a job that is killed: waits for its end, not for a record.
    void runUntilKilled(const fakesite::Book& book, int doneBeforeKill) {
        QProcess job;
        startJob(job, downloadOf(book, kSite));
        for (;;) {
            const auto bytes = result.take(std::chrono::seconds(60));
            ASSERT_TRUE(bytes.has_value());
            const JobMessage message = decodeMessage(*bytes).value_or(JobMessage());
            ASSERT_EQ(textField(message, "type"), QLatin1String(kTypeDownloadProgress));
            if (message["done"].get<int>() >= doneBeforeKill)
                break;
        }
        job.kill();  // SIGKILL, or TerminateProcess on Windows: no chance to tidy up
        ASSERT_TRUE(job.waitForFinished(30000));
    }

    // Chapters after the first `answered` hang far longer than any test waits for them.
    void holdAfter(const fakesite::Book& book, int answered) {
        for (int n = answered + 1; n <= book.chapters; ++n)
            site.setKnobs(chapterPath(book, n), slow(20000));
    }
    // The numbers of the chapters of `book` fetched into the store.
    std::set<int> fetchedInStore(const fakesite::Book& book) const {
        std::set<int> out;
        for (const auto& [num, chapter] : stored(book))
            if (chapter.state == store::ChapterState::Fetched)
                out.insert(num);
        return out;
    }
    static std::set<int> firstChapters(int n) {
        std::set<int> out;
        for (int i = 1; i <= n; ++i)
            out.insert(i);
        return out;
    }
    static constexpr int kAnswered = 10;
    // The chapters of `book` in the store, by number.
    std::map<int, store::ChapterEntry> stored(const fakesite::Book& book) const {
        store::BookStore books(storePath());
        const qint64 id = books.openBook(kSite, site.indexUrl(book), book.name);
        std::map<int, store::ChapterEntry> out;
        for (const store::ChapterEntry& chapter : books.chapters(id))
            out[chapter.num] = chapter;
        return out;
    }
};

}  // namespace

TEST_F(BookStoreJob, ProgressComesInOrderAndTheFileIsBuiltFromTheStore) {
    // The delay stretches the download, so that it reports more than once before it ends.
    site.setKnobs(fakesite::PageKind::Chapter, slow(30));
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("进度之书"), 60);
    const Outcome job = run(book);

    EXPECT_EQ(job.record["download_flag"], 2);
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    // A complete plain download leaves these keys out entirely; they are not present with a zero
    // or an empty value.
    EXPECT_FALSE(job.record.contains("missing"));
    EXPECT_FALSE(job.record.contains("new_chapters"));
    EXPECT_FALSE(job.record.contains("mode"));
    // Stops the test here if too little came, since `back()` below needs a message to look at.
    ASSERT_GE(job.progress.size(), 2u);
    int done = 0;
    for (const JobMessage& progress : job.progress) {
        EXPECT_EQ(textField(progress, "novel_name"), book.name);
        EXPECT_EQ(textField(progress, "startTime"), QStringLiteral("2024-01-02 03:04:05"));
        EXPECT_EQ(progress["total"], 60);
        // Equal counts are allowed from one message to the next; going backwards is not. The
        // total, in contrast, must be the full 60 from the first message on.
        EXPECT_GE(progress["done"].get<int>(), done);
        EXPECT_EQ(progress["failed"], 0);
        done = progress["done"].get<int>();
    }
    EXPECT_EQ(job.progress.back()["done"], 60);
    const auto chapters = stored(book);
    ASSERT_EQ(chapters.size(), 60u);
    for (const auto& [num, chapter] : chapters) {
        EXPECT_EQ(chapter.state, store::ChapterState::Fetched) << num;
        EXPECT_EQ(chapter.title, site.chapterTitle(book, num));
    }
}

// Two books downloading at once share one store file: their batches take turns at the lock and
// neither job fails on it.
TEST_F(BookStoreJob, TwoBooksAtOnceBothComeWhole) {
    const fakesite::Book first = site.addBook(kSite, QStringLiteral("同时之书甲"), 400);
    const fakesite::Book second = site.addBook(kSite, QStringLiteral("同时之书乙"), 400);
    QProcess jobs[2];
    const fakesite::Book* books[2] = {&first, &second};
    for (int i = 0; i < 2; ++i)
        startJob(jobs[i], makeDownloadRecord(books[i]->name, site.indexUrl(*books[i]), kSite,
                                             QStringLiteral("2024-01-02 03:04:05")));
    // Keyed by book name because the jobs may finish in either order.
    std::map<QString, JobMessage> records;
    while (records.size() < 2) {
        const auto bytes = result.take(std::chrono::seconds(60));
        ASSERT_TRUE(bytes.has_value()) << "a record did not come";
        const JobMessage message = decodeMessage(*bytes).value_or(JobMessage());
        if (textField(message, "type") != QLatin1String(kTypeDownloadProgress))
            records[textField(message, "novel_name")] = message;
    }
    for (QProcess& job : jobs) {
        job.closeWriteChannel();
        EXPECT_TRUE(job.waitForFinished(60000));
        const QString output = QString::fromUtf8(job.readAll());
        // A job that complained about the store file but still succeeded would pass the checks
        // below, so its output must not name that file at all.
        EXPECT_FALSE(output.contains(QStringLiteral("library.db"))) << output.toStdString();
    }
    for (const fakesite::Book* book : books) {
        EXPECT_EQ(records[book->name]["download_flag"], 2) << book->name.toStdString();
        EXPECT_EQ(readFile(novelPath(book->name)), site.expectedNovelFile(*book));
        EXPECT_EQ(stored(*book).size(), 400u);
    }
}

// A site that stalls after some chapters: those are in the store, and counted, while the rest
// are still on their way.
TEST_F(BookStoreJob, ChaptersBeforeAStallAreStoredWithoutWaitingForTheNext) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("停顿之书"), 8);
    // Chapters 5 to 8 take eight seconds each. If the count of 4 were held back until the next
    // answer, the kill would come that much later and find a chapter past 4 stored, which the loop
    // below rejects.
    for (int n = 5; n <= 8; ++n)
        site.setKnobs(chapterPath(book, n), slow(8000));
    runUntilKilled(book, 4);
    const auto chapters = stored(book);
    // The rows of chapters 5 to 8 must exist although their text never came: the job records the
    // whole list before it has the chapters.
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(chapters.at(n).state,
                  n <= 4 ? store::ChapterState::Fetched : store::ChapterState::Waiting)
            << n;
}

// A job killed at any moment loses only the pages it had not yet worked on. The last pages stall,
// so once the site has been asked for all of them, every earlier page has been answered; at most
// the answers still on their way (one per request slot) may be missing from the store.
TEST_F(BookStoreJob, KilledMidDownloadKeepsEveryChapterAnsweredBeforeThoseInFlight) {
    constexpr int kAnswered = 48;
    constexpr int kStalled = 8;  // the site's request slots
    const fakesite::Book book =
        site.addBook(kSite, QStringLiteral("急停之书"), kAnswered + kStalled);
    // Pages 49 to 56 stall. With eight slots, the last of them is requested only when the other
    // seven hold every other slot, so pages 1 to 48 have been answered by then. Four seconds leave
    // time for the kill before a stalled page comes.
    for (int n = kAnswered + 1; n <= book.chapters; ++n)
        site.setKnobs(chapterPath(book, n), slow(4000));
    QProcess job;
    startJob(job, makeDownloadRecord(book.name, site.indexUrl(book), kSite,
                                     QStringLiteral("2024-01-02 03:04:05")));
    // Watches the site's counters and not the job's progress, because what matters is which pages
    // were requested, not which were reported.
    const auto allStalledAskedFor = [&] {
        for (int n = kAnswered + 1; n <= book.chapters; ++n)
            if (site.requestCount(chapterPath(book, n)) == 0)
                return false;
        return true;
    };
    QElapsedTimer waited;
    waited.start();
    while (!allStalledAskedFor()) {
        ASSERT_LT(waited.elapsed(), 60000) << "the stalled pages were never asked for";
        // A short pause of 200 microseconds keeps the kill close to the moment the last page is
        // asked for, when answers may still be on their way to the store.
        QThread::usleep(200);
    }
    job.kill();
    ASSERT_TRUE(job.waitForFinished(30000));

    int kept = 0;
    for (const auto& [num, chapter] : stored(book))
        if (chapter.state == store::ChapterState::Fetched) {
            EXPECT_LE(num, kAnswered);
            ++kept;
        }
    // 48 answered less 8 in flight: at least 40 chapters must have survived.
    EXPECT_GE(kept, kAnswered - kStalled);
}

// Two downloads of one book at once: the second waits for the first and finds its chapters in
// the store, so the site is asked for each chapter once, and both end with the whole book.
TEST_F(BookStoreJob, TwoDownloadsOfOneBookAtOnceFetchEachChapterOnce) {
    site.setKnobs(fakesite::PageKind::Chapter, slow(30));
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("同书两下载"), 120);
    QProcess jobs[2];
    // The start times end in 00 and 01, so the two messages for the same book differ.
    for (int i = 0; i < 2; ++i)
        startJob(jobs[i], makeDownloadRecord(book.name, site.indexUrl(book), kSite,
                                             QStringLiteral("2024-01-02 03:04:0%1").arg(i)));
    // A list and not a map by name: both records carry the same book name, so a map would stay at
    // one entry and the loop would wait for a second in vain.
    std::vector<JobMessage> records;
    while (records.size() < 2) {
        const auto bytes = result.take(std::chrono::seconds(60));
        ASSERT_TRUE(bytes.has_value()) << "a record did not come";
        const JobMessage message = decodeMessage(*bytes).value_or(JobMessage());
        if (textField(message, "type") != QLatin1String(kTypeDownloadProgress))
            records.push_back(message);
    }
    for (QProcess& job : jobs) {
        job.closeWriteChannel();
        EXPECT_TRUE(job.waitForFinished(60000));
    }
    for (const JobMessage& record : records) {
        EXPECT_EQ(record["download_flag"], 2);
        EXPECT_EQ(textField(record, "novel_path"), QDir::toNativeSeparators(novelPath(book.name)));
    }
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    // Exactly one request in total across both jobs: 2 would mean the second job fetched again, 0
    // that a chapter was never asked for.
    for (int n = 1; n <= book.chapters; ++n)
        EXPECT_EQ(site.requestCount(chapterPath(book, n)), 1) << n;
}

TEST_F(BookStoreJob, ChaptersFailingForGoodAreNamedAndFillFetchesOnlyThem) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("缺章之书"), 9);
    site.setKnobs(chapterPath(book, 3), notFound());
    site.setKnobs(chapterPath(book, 7), notFound());
    const Outcome first = run(book);

    // Missing chapters do not make the download a failure: the flag is the same as for a whole
    // book, and the gaps are told by the "missing" fields.
    EXPECT_EQ(first.record["download_flag"], 2);
    EXPECT_EQ(first.record["missing"], 2);
    // The titles are expected in chapter order, 3 before 7, whichever of the two failed first.
    EXPECT_EQ(first.record["missing_chapters"],
              JobMessage::array(
                  {toUtf8(site.chapterTitle(book, 3)), toUtf8(site.chapterTitle(book, 7))}));
    EXPECT_EQ(readFile(novelPath(book.name)), expectedFile(book, {3, 7}));
    // Failed chapters are counted apart from the finished ones: 7 done and 2 failed account for
    // all 9.
    EXPECT_EQ(first.progress.back()["failed"], 2);
    EXPECT_EQ(first.progress.back()["done"], 7);
    const auto chapters = stored(book);
    EXPECT_EQ(chapters.at(3).state, store::ChapterState::Failed);
    EXPECT_FALSE(chapters.at(3).reason.isEmpty());

    // The pages answer again, and the counters start from zero so that the counts below belong to
    // the fill alone.
    site.clearKnobs();
    site.resetCounters();
    const Outcome fill = run(book, QString::fromLatin1(kModeFill));
    EXPECT_EQ(fill.record["download_flag"], 2);
    EXPECT_FALSE(fill.record.contains("missing"));
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    for (int n = 1; n <= book.chapters; ++n)
        EXPECT_EQ(site.requestCount(chapterPath(book, n)), n == 3 || n == 7 ? 1 : 0) << n;
}

// The first chapters answer at once and the rest hang, so the job stops while the store holds
// exactly the chapters answered: each of those is kept, and going on asks for the others alone.
TEST_F(BookStoreJob, CancelledThenContinuedFetchesNoChapterTheStoreHas) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("取消之书"), 80);
    holdAfter(book, kAnswered);
    bool sent = false;
    const Outcome cancelled = run(book, QString(), [&](const JobMessage& progress, QProcess& job) {
        if (!sent && progress["done"].get<int>() >= kAnswered) {
            job.write("cancel\n");
            job.waitForBytesWritten();
            sent = true;
        }
    });
    ASSERT_TRUE(sent);
    EXPECT_EQ(cancelled.record["download_flag"], 3);
    EXPECT_EQ(cancelled.record["cancelled"], true);
    EXPECT_EQ(textField(cancelled.record, "novel_path"), QStringLiteral("--"));
    EXPECT_FALSE(QFile::exists(novelPath(book.name)));
    EXPECT_EQ(fetchedInStore(book), firstChapters(kAnswered));

    site.clearKnobs();
    site.resetCounters();
    const Outcome continued = run(book, QString::fromLatin1(kModeContinue));
    EXPECT_EQ(continued.record["download_flag"], 2);
    EXPECT_FALSE(continued.record.contains("cancelled"));
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    for (int n = 1; n <= book.chapters; ++n)
        EXPECT_EQ(site.requestCount(chapterPath(book, n)), n <= kAnswered ? 0 : 1) << n;
}

// As above for a job killed without a chance to tidy up.
TEST_F(BookStoreJob, KilledThenContinuedLosesNoStoredChapter) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("被杀之书"), 80);
    holdAfter(book, kAnswered);
    runUntilKilled(book, kAnswered);
    EXPECT_EQ(fetchedInStore(book), firstChapters(kAnswered));

    site.clearKnobs();
    site.resetCounters();
    const Outcome continued = run(book, QString::fromLatin1(kModeContinue));
    EXPECT_EQ(continued.record["download_flag"], 2);
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    for (int n = 1; n <= book.chapters; ++n)
        EXPECT_EQ(site.requestCount(chapterPath(book, n)), n <= kAnswered ? 0 : 1) << n;
}

TEST_F(BookStoreJob, UpdateFetchesOnlyNewChaptersAndRebuildsTheWholeBook) {
    fakesite::Book book = site.addBook(kSite, QStringLiteral("连载之书"), 12);
    ASSERT_EQ(run(book).record["download_flag"], 2);

    book = site.addBook(kSite, book.name, 15);
    site.resetCounters();
    const Outcome update = run(book, QString::fromLatin1(kModeUpdate));
    EXPECT_EQ(update.record["download_flag"], 2);
    EXPECT_EQ(update.record["new_chapters"], 3);
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), 3);
    for (int n = 13; n <= 15; ++n)
        EXPECT_EQ(site.requestCount(chapterPath(book, n)), 1) << n;

    site.resetCounters();
    const Outcome again = run(book, QString::fromLatin1(kModeUpdate));
    EXPECT_EQ(again.record["download_flag"], 2);
    EXPECT_EQ(again.record["new_chapters"], 0);
    EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), 0);
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
}

#ifndef _WIN32
// A disk that fills while chapters come: the job fails, and says the disk is full, not that the
// store is of no use.
TEST_F(BookStoreJob, AStoreOnAFullDiskIsReportedAsSuch) {
    testing_support::SmallDisk disk(dir.file(QStringLiteral("novels")),
                                    testing_support::SmallDisk::State::Empty, 192);
    if (!disk.available())
        GTEST_SKIP() << disk.reason().toStdString();
    site.setParagraphs(60);
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("满盘之书"), 150);
    const Outcome job = run(book);
    EXPECT_EQ(job.record["download_flag"], 3);
    EXPECT_TRUE(job.output.contains(QStringLiteral("磁盘已满，书库文件")) &&
                job.output.contains(QStringLiteral("无法写入。《满盘之书》下载失败。")))
        << job.output.toStdString();
    EXPECT_FALSE(QFile::exists(novelPath(book.name)));
}
#endif

TEST_F(BookStoreJob, ADamagedStoreIsReportedAndKeptAside) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("坏库之书"), 3);
    // No job has run yet, so the folder has to be made before a file can be put in it.
    QDir().mkpath(dir.file(QStringLiteral("novels")));
    // A SQLite file begins with a fixed header text, so 8192 times "x" cannot be opened as a
    // database.
    const QByteArray damaged(8192, 'x');
    testing_support::writeFile(storePath(), damaged);

    const Outcome job = run(book);
    EXPECT_EQ(job.record["download_flag"], 3);
    EXPECT_TRUE(job.output.contains(QStringLiteral("书库文件已损坏"))) << job.output.toStdString();
    EXPECT_FALSE(QFile::exists(novelPath(book.name)));
    const QStringList aside = QDir(dir.file(QStringLiteral("novels")))
                                  .entryList({QStringLiteral("library.db.corrupt-*")});
    // Must hold before `first()` is called, which needs a non-empty list.
    ASSERT_EQ(aside.size(), 1);
    // The file set aside must hold the same bytes as before, so that whatever was in it can still
    // be recovered by hand.
    EXPECT_EQ(readFile(dir.file(QStringLiteral("novels/") + aside.first())), damaged);

    // The next download starts a new store.
    EXPECT_EQ(run(book).record["download_flag"], 2);
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
}
