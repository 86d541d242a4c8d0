// Books whose site changed its markup: the site's own rules find nothing on their pages, and the
// spider reads them by the page family they belong to, over real HTTP against the fake sites.
#include <gtest/gtest.h>

#include <QFile>
#include <map>

#include "crawler/crawl_settings.h"
#include "crawler/novel_file.h"
#include "crawler/novel_spider.h"
#include "crawler/tomeloomcrawl_pipeline.h"
#include "engine/crawl_engine.h"
#include "tests/fakesite/fake_site.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using fakesite::ListShape;
using fakesite::PageShape;
using fakesite::TextShape;

namespace {

PageShape shaped(ListShape list, TextShape text) {
    PageShape shape;
    shape.list = list;
    shape.text = text;
    return shape;
}

class PageFamilies : public ::testing::Test {
protected:
    void SetUp() override {
        site.start();
        rules = site.chapterRules();
    }

    struct Crawl {
        std::shared_ptr<TomeloomcrawlPipeline> collector;
        std::map<int, QString> failed;
        QString log;
    };

    Crawl crawl(const fakesite::Book& book) {
        Crawl out;
        out.collector = std::make_shared<TomeloomcrawlPipeline>();
        const EngineSettings settings = loadCrawlSettings();
        CrawlEngine engine(settings);
        engine.addPipeline(out.collector);
        auto spider = createSpider(
            QStringLiteral("novel"),
            book.site + QStringLiteral("|") + book.name + QStringLiteral("|") + site.indexUrl(book),
            rules);
        dynamic_cast<NovelSpider&>(*spider).chapterFailed = [&out](int num, const QString& why) {
            out.failed[num] = why;
        };
        engine.crawl(*spider);
        out.log = QString::fromUtf8(testing_support::readFile(settings.logFile));
        QFile::remove(settings.logFile);
        return out;
    }

    fakesite::FakeSite site;
    ChapterRuleTable rules;
    testing_support::TempCurrentDir dir;
};

}  // namespace

// One row per family: the whole book, in order, each chapter's text as the site's cleaning
// leaves it, and the crawl log naming the family that read the pages the site's rule could not.
TEST_F(PageFamilies, EachFamilyGivesTheWholeBookInOrder) {
    struct Case {
        const char* site;
        ListShape list;
        TextShape text;
        const char* listFamily;  // nullptr: the site's own rule reads the index
        const char* textFamily;  // nullptr: the site's own rule reads the chapters
    };
    const Case cases[] = {
        {"笔趣阁_biz", ListShape::ListWrappedDd, TextShape::ContentParagraphs, "#list dl",
         "#content"},
        {"笔趣阁_biz", ListShape::ListmainDl, TextShape::ContentClass, "div.listmain dl",
         ".content"},
        {"笔趣阁_la", ListShape::SectionList, TextShape::ChapterContent, "ul.section-list",
         "#chaptercontent"},
        {"求书网", ListShape::ChapterlistId, TextShape::BookText, "#chapterlist", "#BookText"},
        {"顶点小说", ListShape::ChapterlistClass, TextShape::Txt, ".chapterlist", "#txt"},
        {"全本小说网", ListShape::Zjlist, TextShape::Site, "dl.zjlist", nullptr},
        {"棉花糖", ListShape::Site, TextShape::ContentParagraphs, nullptr, "#content"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QString key = QString::fromUtf8(c.site);
        const fakesite::Book book =
            site.addBook(key, QStringLiteral("换了模样%1").arg(++i), 7, shaped(c.list, c.text));
        const Crawl run = crawl(book);
        const std::string what = c.site + std::string(" ") + std::to_string(i);
        ASSERT_TRUE(run.collector->wroteFile()) << what << run.log.toStdString();
        EXPECT_EQ(testing_support::readFile(novel_file_path(book.name)),
                  site.expectedNovelFile(book))
            << what;
        EXPECT_TRUE(run.failed.empty()) << what;
        if (c.listFamily) {
            EXPECT_TRUE(run.log.contains(QStringLiteral("read as page family \"%1\" (7 links): "
                                                        "the site's rule found none")
                                             .arg(QString::fromUtf8(c.listFamily))))
                << what << run.log.toStdString();
        } else {
            EXPECT_FALSE(run.log.contains(QStringLiteral("Chapter list of"))) << what;
        }
        if (c.textFamily) {
            EXPECT_EQ(run.log.count(QStringLiteral("read as page family \"%1\": the site's rule "
                                                   "found no text")
                                        .arg(QString::fromUtf8(c.textFamily))),
                      7)
                << what << run.log.toStdString();
        } else {
            EXPECT_FALSE(run.log.contains(QStringLiteral("found no text"))) << what;
        }
    }
}

TEST_F(PageFamilies, SplitChapterIsFollowedAndJoined) {
    PageShape shape = shaped(ListShape::ListWrappedDd, TextShape::ContentParagraphs);
    shape.splitChapters = true;
    const fakesite::Book book =
        site.addBook(QStringLiteral("笔趣阁_biz"), QStringLiteral("分页"), 4, shape);
    const Crawl run = crawl(book);
    ASSERT_TRUE(run.collector->wroteFile()) << run.log.toStdString();
    // The "continued on the next page" line of the first part is gone with the split.
    EXPECT_EQ(testing_support::readFile(novel_file_path(book.name)), site.expectedNovelFile(book));
    EXPECT_EQ(run.log.count(QStringLiteral("joined from 2 pages")), 4);
    EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), 8);
}

// A page that only shows what it shows while a script loads the text is a failed chapter, never
// its text, whether the site's rule or a family read it; the rest of the book stays in order.
TEST_F(PageFamilies, LoadingPlaceholderIsAFailedChapter) {
    for (const TextShape text : {TextShape::Site, TextShape::ContentParagraphs}) {
        PageShape shape = shaped(ListShape::Site, text);
        shape.loadingChapters = {2, 4};
        const fakesite::Book book =
            site.addBook(QStringLiteral("笔趣阁_biz"),
                         QStringLiteral("加载中%1").arg(static_cast<int>(text)), 5, shape);
        const Crawl run = crawl(book);
        ASSERT_TRUE(run.collector->wroteFile());
        EXPECT_EQ(testing_support::readFile(novel_file_path(book.name)),
                  site.expectedNovelFile(book));
        ASSERT_EQ(run.failed.size(), 2u);
        EXPECT_TRUE(run.failed.count(2) && run.failed.count(4));
        EXPECT_TRUE(run.failed.at(2).contains(QStringLiteral("loading placeholder")));
    }
}

// The site's own rule reads the list, which opens with the newest chapters it lists again in
// their place: the block goes and the log says so.
TEST_F(PageFamilies, LatestBlockBeforeAWorkingSiteListIsDropped) {
    const fakesite::Book book =
        site.addBook(QStringLiteral("笔趣阁_biz"), QStringLiteral("最新在前"), 6,
                     shaped(ListShape::SiteWithLatestBlock, TextShape::Site));
    const Crawl run = crawl(book);
    ASSERT_TRUE(run.collector->wroteFile());
    EXPECT_EQ(testing_support::readFile(novel_file_path(book.name)), site.expectedNovelFile(book));
    EXPECT_TRUE(run.log.contains(QStringLiteral("Dropped the first 3 chapter links")))
        << run.log.toStdString();
    EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), 6);
}

// A short book whose latest-chapters block lists every chapter (newest first), as long as the
// list itself, whether in a list of its own before the book's or under its heading in the same
// list: the book still comes in its own order, each chapter once.
TEST_F(PageFamilies, LatestBlockAsLongAsTheListStillGivesTheBookInOrder) {
    const std::pair<const char*, ListShape> cases[] = {
        {"笔趣阁_la", ListShape::SectionList},
        {"笔趣阁_biz", ListShape::ListWrappedDd},
        {"笔趣阁_biz", ListShape::ListmainDl},
    };
    int i = 0;
    for (const auto& [siteKey, list] : cases) {
        const fakesite::Book book =
            site.addBook(QString::fromUtf8(siteKey), QStringLiteral("短书%1").arg(++i), 3,
                         shaped(list, TextShape::Site));
        SCOPED_TRACE(book.name.toStdString());
        site.resetCounters();
        const Crawl run = crawl(book);
        ASSERT_TRUE(run.collector->wroteFile()) << run.log.toStdString();
        EXPECT_EQ(testing_support::readFile(novel_file_path(book.name)),
                  site.expectedNovelFile(book));
        EXPECT_TRUE(run.log.contains(QStringLiteral("(3 links)"))) << run.log.toStdString();
        EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), 3);
    }
}
