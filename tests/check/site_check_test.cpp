// The site check: every site searched, its first hit's index and first chapter read, by the
// same code as the jobs, and told as one row per site; one broken site fails at its step alone.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "backend/main_run.h"
#include "common/display_width.h"
#include "jobs/site_check.h"
#include "platform/message_queue.h"
#include "protocol/site_check.h"
#include "tests/fakesite/fake_site.h"
#include "tests/testing/temp_dir.h"

namespace tomeloom {
namespace {

using jobs::checkSite;
using jobs::checkSites;
using jobs::SiteCheckSettings;

// The literals in this file hold Chinese text as UTF-8, and this turns them into QString for
// comparisons with the cells.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

// "3 条结果", "4 章", "1234 字": what a column says when its step worked.
bool isCount(const QString& cell, const char* unit) {
    // Anchored at both ends, so an error text that merely has a number in it is not taken for a
    // count: "4 章" matches and "--" does not. The unit goes into the pattern as it is and must
    // hold no regex signs.
    return QRegularExpression(QStringLiteral("^[0-9]+ ") + u(unit) + QLatin1Char('$'))
        .match(cell)
        .hasMatch();
}

// Gives each test a running fake site with one book of four chapters for each of the catalogue's
// sites, and the rule tables that the fake site hands out in place of the catalogue's own. The
// settings shorten the wait for a page that fails.
class SiteCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        site_.start();
        search_ = site_.searchRules();
        chapters_ = site_.chapterRules();
        // Filled in the order of novel_source().keys(), which is also the order of the returned
        // rows, so books_[i] belongs to rows[i].
        for (const QString& key : novel_source().keys())
            books_.push_back(site_.addBook(key, keyword_, 4));
        // A broken page fails at once instead of after the program's own patience.
        settings_.pageTimeout = std::chrono::seconds(10);
        settings_.retryTimes = 0;
    }
    // Runs the check with the fixture's rules. The returned rows are the result; pass heard to
    // collect also the rows told one by one while the check runs.
    std::vector<SiteCheckRow> check(std::vector<SiteCheckRow>* heard = nullptr) {
        // The callback may come from several threads, so adding to heard needs the lock. Lock and
        // pointer are captured by reference, which requires that no callback comes after
        // checkSites has returned.
        std::mutex lock;
        return checkSites(
            keyword_, search_, chapters_,
            [&](const SiteCheckRow& row) {
                std::lock_guard guard(lock);
                if (heard)
                    heard->push_back(row);
            },
            settings_);
    }

    // Members are built in this order and destroyed in reverse, so the directory is there before
    // the fake site and is removed after it.
    testing_support::TempCurrentDir dir_;
    fakesite::FakeSite site_;
    SearchRuleTable search_;
    ChapterRuleTable chapters_;
    SiteCheckSettings settings_;
    const QString keyword_ = u("斗破苍穹");
    std::vector<fakesite::Book> books_;
};

TEST_F(SiteCheckTest, EverySitePassesWithItsHitsChaptersAndCharacters) {
    std::vector<SiteCheckRow> heard;
    const std::vector<SiteCheckRow> rows = check(&heard);
    // Must hold before the loop, which uses one index for rows and books.
    ASSERT_EQ(rows.size(), novel_source().size());
    // Only the number is compared, because rows are told in the order in which sites finish and
    // that may differ from the order returned.
    EXPECT_EQ(heard.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SiteCheckRow& row = rows[i];
        const fakesite::Book& book = books_[i];
        SCOPED_TRACE(row.site.toStdString());
        EXPECT_EQ(row.site, book.site);
        // The expected number comes from the fake site, as sites can differ in how many hits they
        // give for the same keyword.
        EXPECT_EQ(row.search,
                  QStringLiteral("%1 条结果").arg(site_.expectedHits(book.site, keyword_).size()));
        EXPECT_EQ(row.index, u("4 章"));
        // Counts code points and not UTF-16 units: a character outside the basic plane is one
        // here, though QString::size() would count two.
        EXPECT_EQ(row.chapter,
                  QStringLiteral("%1 字").arg(site_.expectedChapterText(book, 1).toUcs4().size()));
        EXPECT_TRUE(row.time.endsWith(u(" 秒"))) << row.time.toStdString();
        EXPECT_TRUE(row.passed);
    }
    EXPECT_EQ(siteCheckSummary(rows), QStringLiteral("全部 %1 个网站通过检查").arg(rows.size()));
    // Only the first chapter of each book is read.
    EXPECT_EQ(site_.requestCount(fakesite::PageKind::Chapter), static_cast<int>(rows.size()));
}

TEST_F(SiteCheckTest, OneBrokenSiteFailsAtItsStepAndTheOthersStillPass) {
    struct Case {
        const char* name;
        const char* site;
        fakesite::PageKind page;
        fakesite::Knobs knobs;
        bool scriptChapter;  // the first chapter's text comes only by script
        int failsAt;         // 0 search, 1 index, 2 chapter
        const char* says;    // the failed step's cell exactly; nullptr: any reason
    };
    fakesite::Knobs refuse;
    refuse.refuse = true;
    fakesite::Knobs missing;
    missing.status = 404;
    fakesite::Knobs unavailable;
    unavailable.status = 502;
    // An index page that answers well but lists no chapter, by the site's rule or any family.
    fakesite::Knobs emptyIndex;
    emptyIndex.overrideBody = true;
    emptyIndex.body =
        "<html><head><title>目录</title></head><body><div id=\"info\">"
        "<h1>斗破苍穹</h1></div><div id=\"list\"><dl></dl></div></body></html>";
    const Case cases[] = {
        {"search refused", "笔趣阁_la", fakesite::PageKind::Search, refuse, false, 0, nullptr},
        {"index missing", "求书网", fakesite::PageKind::Index, missing, false, 1, nullptr},
        {"index without chapters", "棉花糖", fakesite::PageKind::Index, emptyIndex, false, 1,
         "目录中没有章节"},
        {"chapter unavailable", "顶点小说", fakesite::PageKind::Chapter, unavailable, false, 2,
         nullptr},
        {"chapter without text", "全本小说网", fakesite::PageKind::Other, {}, true, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site_.clearKnobs();
        for (const QString& key : novel_source().keys())
            site_.addBook(key, keyword_, 4,
                          key == u(c.site) && c.scriptChapter ? std::set<int>{1} : std::set<int>{});
        if (c.page != fakesite::PageKind::Other)
            site_.setKnobs(u(c.site), c.page, c.knobs);

        const std::vector<SiteCheckRow> rows = check();
        SCOPED_TRACE(siteCheckTable(rows).toStdString());
        for (const SiteCheckRow& row : rows) {
            SCOPED_TRACE(row.site.toStdString());
            if (row.site != u(c.site)) {
                EXPECT_TRUE(row.passed);
                continue;
            }
            EXPECT_FALSE(row.passed);
            const QString steps[] = {row.search, row.index, row.chapter};
            const char* units[] = {"条结果", "章", "字"};
            for (int step = 0; step < 3; ++step) {
                SCOPED_TRACE(steps[step].toStdString());
                if (step < c.failsAt)
                    EXPECT_TRUE(isCount(steps[step], units[step]));
                else if (step == c.failsAt && c.says)
                    EXPECT_EQ(steps[step], u(c.says));
                else if (step == c.failsAt)
                    EXPECT_TRUE(!isCount(steps[step], units[step]) && !steps[step].isEmpty() &&
                                steps[step] != u("--"));
                else
                    EXPECT_EQ(steps[step], u("--"));
            }
        }
        EXPECT_TRUE(siteCheckSummary(rows).endsWith(u("有 1 个未通过检查：") + u(c.site)))
            << siteCheckSummary(rows).toStdString();
    }
}

// The check as a job: one row message per site as it is done, then the word that it has ended,
// all under the id the window gave.
TEST_F(SiteCheckTest, TheJobPutsARowPerSiteAndThenItsEnd) {
    site_.setKnobs(u("求书网"), fakesite::PageKind::Search, [] {
        fakesite::Knobs refuse;
        refuse.refuse = true;
        return refuse;
    }());
    platform::QueueFolder folder;
    platform::MessageQueue download(folder.endpoint("download_quequ"));
    platform::MessageQueue result(folder.endpoint("result_quequ"));
    std::vector<JobMessage> messages;
    std::thread reader([&] {
        for (std::size_t i = 0; i <= novel_source().size(); ++i) {
            const auto bytes = result.take(std::chrono::seconds(60));
            if (!bytes)
                return;
            messages.push_back(decodeMessage(*bytes).value_or(JobMessage()));
        }
    });
    MainRun job = MainRun::attach(download, result);
    job.setSearchRules(&search_);
    job.setChapterRules(&chapters_);
    job.checkSites(makeSiteCheckRequest(u("9"), keyword_));
    reader.join();
    ASSERT_EQ(messages.size(), novel_source().size() + 1);
    QStringList sites;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messageType(messages[i]), QLatin1String(kTypeSiteCheckRow));
        EXPECT_EQ(textField(messages[i], "check_id"), u("9"));
        const SiteCheckRow row = siteCheckRowOf(messages[i]);
        EXPECT_EQ(row.passed, row.site != u("求书网")) << row.site.toStdString();
        sites << row.site;
    }
    sites.sort();
    QStringList expected = novel_source().keys();
    expected.sort();
    EXPECT_EQ(sites, expected);
    EXPECT_EQ(messages.back(), makeSiteCheckDone(u("9"), false));
    platform::shutdownQueues();
}

// Cells whose terminal widths are known, independent of the program's measure: Latin, CJK,
// full-width punctuation, a combining accent, a wide emoji and a character beyond the basic plane.
struct KnownWidth {
    const char* text;
    int width;
};
constexpr KnownWidth kKnownWidths[] = {
    {"abc", 3},
    {"斗破苍穹", 8},
    {"第1章：开始", 11},
    {"e\u0301te\u0301", 3},
    {"\U0001F600", 2},
    {"\U00020000x", 3},
    {"", 0},
};

TEST(SiteCheckTable, ColumnsLineUpByTheKnownWidthsOfTheirCells) {
    for (const KnownWidth& known : kKnownWidths)
        EXPECT_EQ(displayWidth(u(known.text)), known.width) << known.text;

    // Each known cell in the site column, the others fixed: every line pads its site to the
    // widest site's width plus two, counted by the table above.
    std::vector<SiteCheckRow> rows;
    int widest = displayWidth(u("网站"));
    for (const KnownWidth& known : kKnownWidths) {
        rows.push_back(
            {u(known.text), u("12 条结果"), u("35 章"), u("2345 字"), u("1.2 秒"), true});
        widest = std::max(widest, known.width);
    }
    const QStringList lines = siteCheckTable(rows).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), static_cast<int>(rows.size()) + 1);
    EXPECT_EQ(lines[0].toStdString(),
              QString(u("网站") + QString(widest - 4 + 2, QLatin1Char(' ')) +
                      u("搜索       目录   章节     用时"))
                  .toStdString());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(kKnownWidths[i].text);
        EXPECT_EQ(lines[static_cast<int>(i) + 1].toStdString(),
                  QString(u(kKnownWidths[i].text) +
                          QString(widest - kKnownWidths[i].width + 2, QLatin1Char(' ')) +
                          u("12 条结果  35 章  2345 字  1.2 秒"))
                      .toStdString());
    }
}

// The check fetches as the jobs do, so a site's own pace holds there too: its search pages, its
// index and its first chapter, each at least the row's gap after the one before on its host.
TEST_F(SiteCheckTest, ASitesOwnPaceHoldsForItsCheck) {
    const QString key = u("笔趣阁_biz");
    site_.setResultPages(3);
    for (const bool paced : {true, false}) {
        ChapterRuleTable chapters = chapters_;
        if (paced) {
            chapters.findMutable(key)->s_concurrency = 1;
            chapters.findMutable(key)->s_delay_ms = 150;
        }
        site_.resetCounters();
        const SiteCheckRow row = checkSite(key, keyword_, search_, chapters, settings_);
        EXPECT_TRUE(row.passed) << paced;
        std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> arrivals;
        for (const fakesite::RecordedRequest& request : site_.requests())
            arrivals[request.host].push_back(request.arrived);
        std::optional<std::chrono::milliseconds> least;
        for (auto& [host, times] : arrivals) {
            EXPECT_LE(site_.maxInFlight(host), paced ? 1 : 8) << host;
            std::sort(times.begin(), times.end());
            for (std::size_t i = 1; i < times.size(); ++i) {
                const auto gap =
                    std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
                least = least ? std::min(*least, gap) : gap;
            }
        }
        ASSERT_TRUE(least) << paced;
        if (paced) {
            // Less what a busy machine may add to one request's way and not the next one's: the
            // server sees arrivals, the gap is kept between sends.
            EXPECT_GE(*least, std::chrono::milliseconds(110));
        } else {
            EXPECT_LT(*least, std::chrono::milliseconds(50));
        }
    }
}

}  // namespace
}  // namespace tomeloom
