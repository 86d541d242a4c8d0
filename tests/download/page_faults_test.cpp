// Download jobs against a site whose pages answer 200 without the chapter: throttle and
// challenge pages, the text of another chapter, a rule of sources.json that would run for
// ever; and against a site that limits its clients with 429s, outages and throttle pages. The
// program's own executable in its download role, the fake site over loopback, the book store in a
// temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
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
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;

namespace {

const QString kSite = QStringLiteral("棉花糖");
const QString kThrottled = QStringLiteral("网站返回了限流页面");

using Outcome = testing_support::JobOutcome;

// A chapter page of the site's shape with a text of our own.
QByteArray chapterPage(const QString& title, const QString& text) {
    return (QStringLiteral("<html>\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                           "charset=utf-8\" />\n<title>") +
            title +
            QStringLiteral("</title>\n</head>\n<body>\n<div class=\"read\"><div "
                           "class=\"read_title\"><h1>") +
            title + QStringLiteral("</h1></div><div class=\"content\">") + text +
            QStringLiteral("</div></div>\n</body></html>"))
        .toUtf8();
}

const QByteArray kThrottlePage =
    chapterPage(QStringLiteral("提示"), QStringLiteral("访问太频繁，请稍后再试"));
const QByteArray kChallengePage =
    "<!DOCTYPE html><html><head><title>Just a moment...</title></head><body>"
    "<div id=\"challenge\"></div><script src=\"/cdn-cgi/challenge-platform/h/b/cf-chl/v1\">"
    "</script></body></html>";
const QByteArray kEmptyPage = chapterPage(QStringLiteral("提示"), QString());

fakesite::Knobs answering(const QByteArray& body, int times = -1) {
    fakesite::Knobs knobs;
    knobs.overrideBody = true;
    knobs.body = body;
    knobs.overrideTimes = times;
    return knobs;
}

class PageFaults : public testing_support::DownloadJobFixture {
protected:
    // One download job as the dispatcher runs it; `onProgress` sees each progress message.
    Outcome run(const fakesite::Book& book, const QString& mode = QString(),
                const std::function<void(const JobMessage&, QProcess&)>& onProgress = {}) {
        return runWithProgress(downloadOf(book, kSite, mode), onProgress);
    }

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

// Asked again, the site gives the chapter: the book is whole and exactly the site's text.
TEST_F(PageFaults, APageThatIsNotTheChapterOnceIsAskedForAgain) {
    const std::pair<const char*, QByteArray> pages[] = {
        {"throttle", kThrottlePage}, {"challenge", kChallengePage}, {"empty", kEmptyPage}};
    int number = 0;
    for (const auto& [what, body] : pages) {
        const fakesite::Book book =
            site.addBook(kSite, QStringLiteral("一时限流之书%1").arg(++number), 6);
        site.setKnobs(chapterPath(book, 3), answering(body, 1));
        const Outcome job = run(book);
        EXPECT_EQ(job.record["download_flag"], 2) << what;
        EXPECT_FALSE(job.record.contains("missing")) << what;
        EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book)) << what;
        EXPECT_EQ(site.requestCount(chapterPath(book, 3)), 2) << what;
    }
}

TEST_F(PageFaults, APageThatIsNeverTheChapterLeavesItMissingWithItsReason) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("限流之书"), 6);
    site.setKnobs(chapterPath(book, 4), answering(kThrottlePage));
    const Outcome job = run(book);

    // Finished with a gap, as for any chapter that failed: the command line's status 2.
    EXPECT_EQ(job.record["download_flag"], 2);
    EXPECT_EQ(job.record["missing"], 1);
    EXPECT_EQ(job.record["missing_chapters"],
              JobMessage::array({toUtf8(site.chapterTitle(book, 4))}));
    EXPECT_EQ(job.record["missing_reasons"], JobMessage::array({toUtf8(kThrottled)}));
    EXPECT_EQ(readFile(novelPath(book.name)), expectedFile(book, {4}));
    EXPECT_GT(site.requestCount(chapterPath(book, 4)), 1);
    EXPECT_EQ(stored(book).at(4).reason, kThrottled);
    EXPECT_FALSE(readFile(novelPath(book.name)).contains(QByteArrayLiteral("访问太频繁")));

    // Once the site answers again, "fill" mends the book.
    site.clearKnobs();
    EXPECT_EQ(run(book, QString::fromLatin1(kModeFill)).record["download_flag"], 2);
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
}

TEST_F(PageFaults, ChaptersSentOnToAnotherChaptersPageAreMissing) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("同文之书"), 9);
    for (int n : {6, 7}) {
        fakesite::Knobs knobs;
        knobs.redirectTo = site.chapterUrl(book, 5);
        knobs.latencyMs = 300;
        site.setKnobs(chapterPath(book, n), knobs);
    }
    const Outcome job = run(book);
    EXPECT_EQ(job.record["download_flag"], 2);
    ASSERT_EQ(job.record["missing"], 2);
    // Whichever of the three came first holds the text; the other two are missing, naming it.
    const auto chapters = stored(book);
    std::vector<int> fetched;
    for (int n : {5, 6, 7})
        if (chapters.at(n).state == store::ChapterState::Fetched)
            fetched.push_back(n);
    ASSERT_EQ(fetched.size(), 1u);
    const std::string sameAs = toUtf8(QStringLiteral("与第%1章内容相同").arg(fetched[0]));
    for (int n : {5, 6, 7}) {
        if (n != fetched[0]) {
            EXPECT_EQ(toUtf8(chapters.at(n).reason), sameAs) << n;
        }
    }
    EXPECT_EQ(job.record["missing_reasons"], JobMessage::array({sameAs, sameAs}));
    // The usual order: the page of chapter 5 came first, and the book lacks 6 and 7.
    if (fetched[0] == 5) {
        EXPECT_EQ(readFile(novelPath(book.name)), expectedFile(book, {6, 7}));
    }
}

TEST_F(PageFaults, ALongChapterThatMentionsAMarkerIsKept) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("长章之书"), 4);
    QString text = QString(800, QChar(0x8BDD)) + QStringLiteral("“服务员说：请稍后再试。”") +
                   QString(800, QChar(0x8BED));
    site.setKnobs(chapterPath(book, 2), answering(chapterPage(site.chapterTitle(book, 2), text)));
    const Outcome job = run(book);
    EXPECT_EQ(job.record["download_flag"], 2);
    EXPECT_FALSE(job.record.contains("missing"));
    EXPECT_EQ(readFile(novelPath(book.name)), expectedFile(book, {}, {{2, text}}));
    EXPECT_EQ(site.requestCount(chapterPath(book, 2)), 1);
}

// A rule from sources.json that would run for hours ends on its budget: the job says which rule,
// reads the pages as if the rule found nothing (the page families read this site's text), and
// finishes.
TEST_F(PageFaults, ARunawayRuleIsReportedAndTheDownloadGoesOn) {
    site.setParagraphs(300);
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("失控规则之书"), 5);
    testing_support::writeFile(dir.file(QStringLiteral("sources.json")),
                               QStringLiteral("[{\"site\": \"%1\", \"s_chapter_content_xpath\": "
                                              "\"//*[count(//*[count(//*)>0])>0]/text()\"}]")
                                   .arg(kSite)
                                   .toUtf8());
    const Outcome job = run(book);
    EXPECT_EQ(job.record["download_flag"], 2);
    EXPECT_FALSE(job.record.contains("missing"));
    const QString said = QStringLiteral("网站“棉花糖”的规则执行超时：s_chapter_content_xpath");
    EXPECT_EQ(job.output.count(said), 1) << job.output.toStdString();
    EXPECT_EQ(stored(book).size(), 5u);
    for (const auto& [num, chapter] : stored(book))
        EXPECT_EQ(chapter.state, store::ChapterState::Fetched) << num;
}

// An update that was cancelled leaves new chapters for the next one, which counts them as its
// own: the two together report every chapter the site added.
TEST_F(PageFaults, AnUpdateAfterAnInterruptedOneCountsWhatItAdded) {
    fakesite::Book book = site.addBook(kSite, QStringLiteral("续更之书"), 10);
    ASSERT_EQ(run(book).record["download_flag"], 2);

    book = site.addBook(kSite, book.name, 60);
    fakesite::Knobs slow;
    slow.latencyMs = 60;
    site.setKnobs(fakesite::PageKind::Chapter, slow);
    bool cancelled = false;
    const Outcome first =
        run(book, QString::fromLatin1(kModeUpdate), [&](const JobMessage& progress, QProcess& job) {
            if (!cancelled && progress["done"].get<int>() >= 15) {
                job.write("cancel\n");
                job.waitForBytesWritten();
                cancelled = true;
            }
        });
    ASSERT_TRUE(cancelled);
    ASSERT_EQ(first.record["cancelled"], true);
    int before = 0;
    for (const auto& [num, chapter] : stored(book))
        before += chapter.state == store::ChapterState::Fetched;
    ASSERT_GT(before, 10);
    ASSERT_LT(before, 60);

    site.clearKnobs();
    site.resetCounters();
    const Outcome second = run(book, QString::fromLatin1(kModeUpdate));
    EXPECT_EQ(second.record["download_flag"], 2);
    EXPECT_EQ(second.record["new_chapters"], 60 - before);
    EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), 60 - before);
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
}

namespace {

// A site that guards itself, set on its index and chapter pages alike (one bucket per client
// of the site either way); throttle pages only in place of chapters.
struct HostileCase {
    const char* name;
    fakesite::Knobs limits;
    double throttleChance = 0;
};

void PrintTo(const HostileCase& hostile, std::ostream* out) {
    *out << hostile.name;
}

class HostileSite : public PageFaults, public ::testing::WithParamInterface<HostileCase> {};

}  // namespace

// Whatever the site does, the book comes out whole and exactly the site's text, and the job
// never asks before a Retry-After it was given has ended.
TEST_P(HostileSite, TheBookIsWholeAndNoRequestComesBeforeItsTime) {
    const HostileCase& hostile = GetParam();
    const fakesite::Book book =
        site.addBook(kSite, QStringLiteral("难缠之书") + QString::fromLatin1(hostile.name), 40);
    fakesite::Knobs chapters = hostile.limits;
    chapters.throttleChance = hostile.throttleChance;
    site.setKnobs(fakesite::PageKind::Index, hostile.limits);
    site.setKnobs(fakesite::PageKind::Chapter, chapters);
    site.resetCounters();

    const Outcome job = run(book);
    const fakesite::LimitCounts counts = site.limitCounts();
    EXPECT_EQ(job.record["download_flag"], 2);
    EXPECT_FALSE(job.record.contains("missing")) << job.record.dump();
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    EXPECT_EQ(counts.early, 0);
    // The site did refuse: the case tested what it names.
    if (hostile.limits.ratePerSecond > 0) {
        EXPECT_GT(counts.tooMany, 0);
    }
    if (hostile.limits.outageMs > 0) {
        EXPECT_GT(counts.unavailable, 0);
    }
    if (hostile.throttleChance > 0) {
        EXPECT_GT(counts.throttlePages, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, HostileSite,
    ::testing::Values(
        HostileCase{"TokenBucket", {.ratePerSecond = 20, .rateBurst = 10}},
        HostileCase{"TokenBucketDated",
                    {.ratePerSecond = 20, .rateBurst = 10, .retryAfterDate = true}},
        // Pages slow enough that the crawl is still going when the site goes down, twice.
        HostileCase{"Outages",
                    {.latencyMs = 40, .outageMs = 700, .outageAfterMs = 100, .outageGapMs = 600}},
        HostileCase{"ThrottlePages", {}, 0.1},
        HostileCase{"AllTogether",
                    {.latencyMs = 10,
                     .ratePerSecond = 25,
                     .rateBurst = 8,
                     // Longer than the holds of the 429s, so that the crawl meets it.
                     .outageMs = 1500,
                     .outageAfterMs = 300,
                     .seed = 3},
                    0.08}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });
