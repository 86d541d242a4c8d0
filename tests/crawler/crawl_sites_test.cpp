// The spider and the collector on the page shapes of every site, over real HTTP.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include "common/clock.h"
#include "crawler/crawl_settings.h"
#include "crawler/novel_file.h"
#include "crawler/novel_spider.h"
#include "crawler/tomeloomcrawl_pipeline.h"
#include "engine/crawl_engine.h"
#include "tests/fakesite/fake_site.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;

namespace {

// Runs whole crawls against a local fake site. A test adds a book, may set knobs that make pages
// fail or answer late, calls crawl(), and then compares the novel file, the collector's state or
// the site's request record with what the site says it served.
class CrawlSites : public ::testing::Test {
protected:
    void SetUp() override {
        site.start();
        rules = site.chapterRules();
    }
    // Runs after a failed ASSERT too, so a fixed clock from one test does not reach the next.
    void TearDown() override { setClockForTests({}); }

    // What the download job does: the crawl settings, the spider named "novel", the collector.
    std::shared_ptr<TomeloomcrawlPipeline> crawl(const fakesite::Book& book) {
        // Shared, because the engine works with the collector during the crawl while the test
        // reads its results after the engine is gone.
        auto collector = std::make_shared<TomeloomcrawlPipeline>();
        // The settings are loaded anew for each crawl, and the name of the crawl log is fixed
        // here. A test that needs a certain day has to set the clock before calling crawl().
        CrawlEngine engine(loadCrawlSettings());
        engine.addPipeline(collector);
        // The spider takes one argument with three fields: site key, book name and index address,
        // separated by bars.
        auto spider = createSpider(
            QStringLiteral("novel"),
            book.site + QStringLiteral("|") + book.name + QStringLiteral("|") + site.indexUrl(book),
            rules);
        engine.crawl(*spider);
        return collector;
    }
    // Status 0 is passed where a page should answer normally and only its latency matters.
    static fakesite::Knobs knobs(int status, int statusTimes = -1, int latencyMs = 0) {
        fakesite::Knobs k;
        k.status = status;
        k.statusTimes = statusTimes;
        k.latencyMs = latencyMs;
        return k;
    }
    // Knobs and request counts of a single page are keyed by path, so scheme, host and port are
    // dropped from the address.
    std::string pathOf(const fakesite::Book& book, int chapter) const {
        return QUrl(site.chapterUrl(book, chapter)).path().toStdString();
    }

    fakesite::FakeSite site;
    ChapterRuleTable rules;
    // Built before SetUp() runs, so the novels and log folders of a crawl, which are found from
    // the current directory, belong to this test alone.
    testing_support::TempCurrentDir dir;
};

}  // namespace

TEST_F(CrawlSites, EverySiteGivesTheWholeBookInOrder) {
    for (const QString& key : crawl_source().keys()) {
        // Chapter 2 only fills its text in by script, as some real pages do: the page holds no
        // text, so the chapter is asked for again and then left out.
        const fakesite::Book book = site.addBook(key, QStringLiteral("测试之书") + key, 12, {2});
        const auto collector = crawl(book);
        ASSERT_TRUE(collector->wroteFile()) << key.toStdString();
        // Twelve chapters less the one without text.
        EXPECT_EQ(collector->items.size(), 11u) << key.toStdString();
        EXPECT_EQ(testing_support::readFile(novel_file_path(book.name)),
                  site.expectedNovelFile(book))
            << key.toStdString();
    }
    // The record covers the crawls of all the sites above, index pages included.
    for (const auto& request : site.requests())
        EXPECT_EQ(QString::fromStdString(request.userAgent), crawlUserAgent());
}

TEST_F(CrawlSites, MissingChapterLeavesAGapAndTheRestInOrder) {
    const fakesite::Book book = site.addBook(QStringLiteral("顶点小说"), QStringLiteral("缺章"), 6);
    site.setKnobs(pathOf(book, 3), knobs(404));
    // The first chapter answers last; its place in the file does not change.
    site.setKnobs(pathOf(book, 1), knobs(0, -1, 300));
    const auto collector = crawl(book);

    QString expected;
    // Chapter 3 leaves no placeholder: the text of chapter 2 is followed directly by the title of
    // chapter 4.
    for (int n : {1, 2, 4, 5, 6})
        expected += QStringLiteral("\n") + site.chapterTitle(book, n) + QStringLiteral("\n") +
                    site.expectedChapterText(book, n) + QStringLiteral("\n");
    expected.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    EXPECT_EQ(testing_support::readFile(novel_file_path(book.name)), expected.toUtf8());
    // A 404 is final, so the page is asked for once, unlike the 503 in the next test.
    EXPECT_EQ(site.requestCount(pathOf(book, 3)), 1);
}

TEST_F(CrawlSites, PassingServerTroubleIsRetriedAndFailedIndexWritesNothing) {
    const fakesite::Book book =
        site.addBook(QStringLiteral("笔趣阁_biz"), QStringLiteral("重试"), 4);
    // Two failures are within what the engine retries, so the book still comes out whole.
    site.setKnobs(fakesite::PageKind::Chapter, knobs(503, 2));
    EXPECT_TRUE(crawl(book)->wroteFile());
    EXPECT_EQ(testing_support::readFile(novel_file_path(book.name)), site.expectedNovelFile(book));

    // Without this the chapter knobs of the first half would still apply to the second book.
    site.clearKnobs();
    const fakesite::Book gone =
        site.addBook(QStringLiteral("全本小说网"), QStringLiteral("无目录"), 4);
    // No limit on the failures this time: retries do not help, no chapter address is learned, and
    // so there is nothing to write.
    site.setKnobs(fakesite::PageKind::Index, knobs(500));
    EXPECT_FALSE(crawl(gone)->wroteFile());
    EXPECT_FALSE(QFile::exists(novel_file_path(gone.name)));
}

TEST_F(CrawlSites, CrawlLogIsNamedAfterTheDayTheSettingsLoad) {
    // One second before midnight, with day and month below ten: the log name carries the 5th and
    // has no padding.
    setClockForTests([] { return QDateTime(QDate(2020, 3, 5), QTime(23, 59, 59)); });
    const fakesite::Book book = site.addBook(QStringLiteral("棉花糖"), QStringLiteral("日志"), 2);
    crawl(book);
    const QString log = QString::fromUtf8(
        testing_support::readFile(dir.file(QStringLiteral("log/crawl_2020_3_5.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("[tomeloomcrawl] INFO: Spider opened: novel")));
    EXPECT_TRUE(log.contains(QStringLiteral("'item_scraped_count': 2")));
    EXPECT_TRUE(log.contains(QStringLiteral("Spider closed (finished)")));
}
