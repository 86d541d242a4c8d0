// The search job against the fake novel sites: the catalogue's own expressions on pages shaped
// like each site's, keywords on the wire, paging.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "crawler/script_conversion.h"
#include "job_harness.h"
#include "protocol/site_search.h"
#include "store/settings_in_force.h"
#include "tests/fakesite/fake_site.h"

namespace tomeloom {
namespace {

using search_testing::Outcome;
using search_testing::SearchHarness;

QString u(const char* text) {
    return QString::fromUtf8(text);
}

// Copies the five fields in their order, so that a plain == against the job's hits checks every
// field and the order of the hits as well. As the tests read them, field 1 is the link, 2 the
// author and 4 the update time.
HitList asHits(const std::vector<fakesite::Hit>& hits) {
    HitList out;
    for (const auto& hit : hits)
        out << Hit{hit[0], hit[1], hit[2], hit[3], hit[4]};
    return out;
}

// gtest builds a new fixture for each test, so each has a site, a harness and a rule table of its
// own. Within one test, knobs and counters carry on from search to search, hence the resets inside
// the loops.
class FakeSiteSearch : public ::testing::Test {
protected:
    void SetUp() override {
        site_.start();
        // Read once the site is started. The searches go by this table and not by the catalogue
        // that novel_source() hands out, which here only lends the list of site names.
        rules_ = site_.searchRules();
    }
    Outcome search(const QString& key, const QString& keyword) {
        return harness_.search(rules_, key, keyword);
    }

    SearchHarness harness_;
    fakesite::FakeSite site_;
    SearchRuleTable rules_;
};

TEST_F(FakeSiteSearch, EverySiteReadsItsResultPageByTheCatalogue) {
    const QString keyword = u("斗破苍穹");
    for (const QString& key : novel_source().keys()) {
        SCOPED_TRACE(key.toStdString());
        site_.resetCounters();
        const Outcome outcome = search(key, keyword);
        const HitList hits = outcome.hits();
        EXPECT_EQ(hits, asHits(site_.expectedHits(key, keyword, 1)));
        // Two empty lists would be equal too, so the comparison above proves something only
        // together with this.
        EXPECT_FALSE(hits.isEmpty());
        EXPECT_EQ(site_.requestCount(fakesite::PageKind::Search), 1);
        EXPECT_TRUE(outcome.boxes.empty());
        for (const Hit& hit : hits) {
            ASSERT_EQ(hit.size(), 5);
            EXPECT_TRUE(hit[0].startsWith(keyword)) << hit[0].toStdString();
            EXPECT_TRUE(hit[1].startsWith(QStringLiteral("http"))) << hit[1].toStdString();
            // A decoder puts U+FFFD where bytes do not fit the charset it was told, so one of
            // these in a field points to a page decoded by the wrong one.
            for (const QString& field : hit)
                EXPECT_FALSE(field.contains(QChar(QChar::ReplacementCharacter)));
        }
        if (key == u("顶点小说") && !hits.isEmpty()) {
            EXPECT_EQ(hits[0][4], u("--"));
            EXPECT_TRUE(hits[0][1].endsWith(QStringLiteral("/"))) << hits[0][1].toStdString();
        }
        if (key == u("求书网") && !hits.isEmpty()) {
            // Author and update time cut from one text: neither keeps the other's part.
            EXPECT_FALSE(hits[0][2].contains(u("更新"))) << hits[0][2].toStdString();
            EXPECT_FALSE(hits[0][2].contains(u("作者"))) << hits[0][2].toStdString();
            EXPECT_FALSE(hits[0][4].contains(u("作者"))) << hits[0][4].toStdString();
            EXPECT_FALSE(hits[0][4].isEmpty());
        }
    }
}

// The keyword has a space in it to pin how that is sent: as "+", not as "%20". Its first character
// shows the charset: the first case expects two bytes, %B6%B7, as in GBK, the others three,
// %E6%96%97, as in UTF-8.
TEST_F(FakeSiteSearch, KeywordGoesOutInTheSiteCharsetWithTheBrowserHeader) {
    struct Case {
        const char* site;
        const char* method;
        const char* encoded;
    };
    const Case cases[] = {
        {"全本小说网", "GET", "searchkey=%B6%B7%C6%C6+%B2%D4%F1%B7"},
        {"笔趣阁_biz", "GET", "q=%E6%96%97%E7%A0%B4+%E8%8B%8D%E7%A9%B9"},
        {"笔趣阁_la", "GET", "keyWord=%E6%96%97%E7%A0%B4+%E8%8B%8D%E7%A9%B9"},
        {"棉花糖", "POST", "searchkey=%E6%96%97%E7%A0%B4+%E8%8B%8D%E7%A9%B9"},
        {"顶点小说", "POST", "keyword=%E6%96%97%E7%A0%B4+%E8%8B%8D%E7%A9%B9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        site_.resetCounters();
        const Outcome outcome = search(u(c.site), u("斗破 苍穹"));
        EXPECT_FALSE(outcome.hits().isEmpty());
        const auto requests = site_.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        const std::string& carrier =
            requests[0].method == "POST" ? requests[0].body : requests[0].target;
        EXPECT_NE(carrier.find(c.encoded), std::string::npos) << carrier;
        EXPECT_EQ(requests[0].userAgent,
                  "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                  "Gecko) Chrome/76.0.3809.87 Safari/537.36");
    }
}

TEST_F(FakeSiteSearch, PagingSitesReadEveryPageOnce) {
    // Page 1 and the further pages 2 to 5 make five requests. The count alone could hide one page
    // read twice and another left out; the block check below rules that out.
    site_.setResultPages(5);
    const QString keyword = u("斗破");
    for (const char* key : {"笔趣阁_biz", "全本小说网"}) {
        SCOPED_TRACE(key);
        site_.resetCounters();
        const Outcome outcome = search(u(key), keyword);
        EXPECT_EQ(site_.requestCount(fakesite::PageKind::Search), 5);

        const HitList hits = outcome.hits();
        const HitList first = asHits(site_.expectedHits(u(key), keyword, 1));
        ASSERT_GE(hits.size(), first.size());
        EXPECT_EQ(hits.mid(0, first.size()), first);
        // Further pages come as whole blocks, in whatever order they finished.
        std::vector<HitList> blocks;
        for (int page = 2; page <= 5; ++page)
            blocks.push_back(asHits(site_.expectedHits(u(key), keyword, page)));
        // Walks the rest of the hits block by block. If the pages finished as 3, 2, 5, 4, page 3's
        // block is found at first.size() and struck out, then page 2's right behind it, and so on.
        // A page read twice fails at its second copy, because its block is gone by then.
        qsizetype at = first.size();
        while (at < hits.size()) {
            const auto block = std::find_if(blocks.begin(), blocks.end(), [&](const HitList& b) {
                // An empty block would match at any place. Passing over it leaves it in `blocks`,
                // so the check after the loop fails instead of a page without hits going
                // unnoticed.
                return !b.isEmpty() && hits.mid(at, b.size()) == b;
            });
            ASSERT_NE(block, blocks.end()) << "no page block starts at hit " << at;
            // The size is taken before the erase, which makes `block` invalid.
            at += block->size();
            blocks.erase(block);
        }
        EXPECT_TRUE(blocks.empty());
    }
}

TEST_F(FakeSiteSearch, AnswersTheSiteCompressesOrRedirectsReadTheSame) {
    const QString key = u("笔趣阁_la");
    const HitList expected = asHits(site_.expectedHits(key, u("斗破"), 1));
    fakesite::Knobs gzip;
    gzip.gzip = true;
    site_.setKnobs(fakesite::PageKind::Search, gzip);
    EXPECT_EQ(search(key, u("斗破")).hits(), expected);
    // An error page with nothing on it is the site failing, not a search that found nothing:
    // the warning says so and why.
    for (const auto& [status, meaning] : {std::pair{500, "HTTP 500（网站内部出错）"},
                                          std::pair{503, "HTTP 503（服务暂时不可用）"}}) {
        SCOPED_TRACE(status);
        site_.clearKnobs();
        fakesite::Knobs error;
        error.status = status;
        site_.setKnobs(fakesite::PageKind::Search, error);
        const Outcome outcome = search(key, u("斗破"));
        ASSERT_EQ(outcome.results.size(), 1u);
        EXPECT_EQ(outcome.results[0]["data"], "");
        ASSERT_EQ(outcome.boxes.size(), 1u);
        EXPECT_EQ(outcome.boxes[0].icon, platform::MessageBoxIcon::Warning);
        const QStringList lines = outcome.boxes[0].text.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], u("搜索请求失败,请重试"));
        EXPECT_TRUE(lines[1].startsWith(u("网站 "))) << lines[1].toStdString();
        EXPECT_TRUE(lines[1].endsWith(u(" 返回 ") + u(meaning))) << lines[1].toStdString();
    }
}

TEST_F(FakeSiteSearch, NothingFoundAndRefusedConnection) {
    Outcome outcome = search(u("全本小说网"), u("无结果"));
    ASSERT_EQ(outcome.results.size(), 1u);
    EXPECT_TRUE(outcome.results[0]["data"].is_array());
    EXPECT_TRUE(outcome.hits().isEmpty());
    ASSERT_EQ(outcome.boxes.size(), 1u);
    EXPECT_EQ(outcome.boxes[0].icon, platform::MessageBoxIcon::Information);

    fakesite::Knobs refuse;
    refuse.refuse = true;
    site_.setKnobs(fakesite::PageKind::Search, refuse);
    outcome = search(u("笔趣阁_biz"), u("斗破"));
    ASSERT_EQ(outcome.results.size(), 1u);
    EXPECT_EQ(outcome.results[0]["data"], "");
    ASSERT_EQ(outcome.boxes.size(), 1u);
    const QStringList lines = outcome.boxes[0].text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], u("请求超时,请重试"));
    // Answered by a closed connection: why, in words, without libcurl's English.
    EXPECT_TRUE(lines[1].startsWith(u("与网站 "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u(" 的连接中断"))) << lines[1].toStdString();
    EXPECT_TRUE(outcome.echoed.contains(u("连接超时")));
    EXPECT_EQ(outcome.boxesClosedBefore[0], 1);
}

// With the setting on, a title typed in one script is searched in the other too, and the books
// only that search finds follow; off, or with a title that reads the same in both, the site is
// asked once.
TEST_F(FakeSiteSearch, ATitleIsAlsoSearchedInTheOtherScriptWhenTheSettingsAskForIt) {
    if (!scriptConversionBuiltIn())
        GTEST_SKIP() << "built without OpenCC (TOMELOOM_WITH_OPENCC=OFF)";
    struct Case {
        const char* site;
        const char* typed;
        bool both;
        const char* other;  // nullptr: searched as typed alone
    };
    // "太后的头发" and "太后的頭髮" as OpenCC's own s2t test case writes them.
    const Case cases[] = {
        {"笔趣阁_biz", "太后的头发", true, "太后的頭髮"},
        {"笔趣阁_biz", "太后的頭髮", true, "太后的头发"},
        {"全本小说网", "太后的头发", true, "太后的頭髮"},  // a GBK site: 頭髮 goes out in GBK
        {"笔趣阁_biz", "太后的头发", false, nullptr},
        {"笔趣阁_biz", "Harry Potter", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.site) + " " + c.typed + (c.both ? " both" : " one"));
        SettingsOverrides flags;
        flags.searchBothScripts = c.both;
        overrideSettingsForThisRun(flags);
        site_.resetCounters();
        const Outcome outcome = search(u(c.site), u(c.typed));
        overrideSettingsForThisRun({});
        HitList expected = asHits(site_.expectedHits(u(c.site), u(c.typed)));
        if (c.other)
            expected += asHits(site_.expectedHits(u(c.site), u(c.other)));
        EXPECT_EQ(outcome.hits(), expected);
        EXPECT_EQ(site_.requestCount(fakesite::PageKind::Search), c.other ? 2 : 1);
        EXPECT_TRUE(outcome.boxes.empty());
    }
}

// A job of a search over every site shows no box, whatever becomes of its site: it names its
// site and says why it failed, and the window sums the failures up.
TEST_F(FakeSiteSearch, AJobOfASearchOverEverySiteReportsItsSiteInsteadOfABox) {
    struct Case {
        const char* name;
        const char* site;
        const char* keyword;
        bool refuse;          // the site's search page refuses the connection
        bool found;           // the fake site's hits come back
        const char* failure;  // the start of the reason; "" when the site was searched
    };
    const Case cases[] = {
        {"found", "笔趣阁_biz", "斗破苍穹", false, true, ""},
        {"nothing found", "全本小说网", "无结果", false, false, ""},
        {"GET refused", "笔趣阁_la", "斗破苍穹", true, false, "与网站 "},
        {"POST refused", "棉花糖", "斗破苍穹", true, false, "与网站 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site_.clearKnobs();
        if (c.refuse) {
            fakesite::Knobs refuse;
            refuse.refuse = true;
            site_.setKnobs(u(c.site), fakesite::PageKind::Search, refuse);
        }
        const Outcome outcome =
            harness_.search(rules_, makeSiteSearchRequest(u(c.keyword), u(c.site), u("7")));
        EXPECT_TRUE(outcome.boxes.empty());
        ASSERT_EQ(outcome.results.size(), 1u);
        const JobMessage& result = outcome.results[0];
        EXPECT_EQ(messageType(result), QLatin1String(kTypeSiteSearchResult));
        EXPECT_EQ(allSitesSearchId(result), u("7"));
        EXPECT_EQ(textField(result, "novel_source"), u(c.site));
        EXPECT_TRUE(result["data"].is_array());
        EXPECT_EQ(hitsOf(result).isEmpty(), !c.found);
        EXPECT_EQ(hitsOf(result),
                  c.found ? asHits(site_.expectedHits(u(c.site), u(c.keyword))) : HitList());
        EXPECT_TRUE(textField(result, "failure").startsWith(u(c.failure)))
            << textField(result, "failure").toStdString();
        EXPECT_EQ(textField(result, "failure").isEmpty(), *c.failure == '\0');
    }
}

// A search page that drips a byte every half second passes every wait for data; its whole-page
// deadline ends it, and that site is reported as timed out, while every other site of a search
// over all of them answers as usual and before it.
TEST_F(FakeSiteSearch, ADrippingSearchPageEndsAtItsDeadlineWhileTheOtherSitesAnswer) {
    const QString dripping = u("笔趣阁_biz");
    fakesite::Knobs drip;
    drip.dripBytes = 1;
    drip.dripDelayMs = 500;
    site_.setKnobs(dripping, fakesite::PageKind::Search, drip);
    const QString keyword = u("斗破苍穹");
    const QStringList sites = novel_source().keys();

    struct SiteOutcome {
        std::optional<MainRun::SearchFailure> failure;
        HitList hits;
    };
    std::vector<SiteOutcome> outcomes(static_cast<std::size_t>(sites.size()));
    std::mutex lock;
    QStringList finished;
    std::vector<std::thread> searches;
    for (qsizetype i = 0; i < sites.size(); ++i) {
        // As the jobs of a search over every site run: each site on its own, all at once.
        searches.emplace_back([&, i] {
            MainRun job = MainRun::attach(platform::MessageQueue(), platform::MessageQueue());
            job.setSearchRules(&rules_);
            job.novel_source = sites[i];
            SiteOutcome& outcome = outcomes[static_cast<std::size_t>(i)];
            outcome.failure = job.searchSite(keyword);
            outcome.hits = job.search_result;
            const std::lock_guard guard(lock);
            finished << sites[i];
        });
    }
    for (std::thread& search : searches)
        search.join();

    ASSERT_EQ(finished.size(), sites.size());
    EXPECT_EQ(finished.last(), dripping) << finished.join(QLatin1Char(' ')).toStdString();
    for (qsizetype i = 0; i < sites.size(); ++i) {
        SCOPED_TRACE(sites[i].toStdString());
        const SiteOutcome& outcome = outcomes[static_cast<std::size_t>(i)];
        if (sites[i] == dripping) {
            ASSERT_TRUE(outcome.failure.has_value());
            EXPECT_TRUE(outcome.failure->reason.endsWith(u("没有应答（等待数据超时）")))
                << outcome.failure->reason.toStdString();
            EXPECT_EQ(outcome.failure->boxText, u("请求超时,请重试\n") + outcome.failure->reason);
            EXPECT_TRUE(outcome.hits.isEmpty());
        } else {
            EXPECT_FALSE(outcome.failure.has_value());
            EXPECT_EQ(outcome.hits, asHits(site_.expectedHits(sites[i], keyword, 1)));
        }
    }
    // The page was not asked for again: its time was all it was given.
    EXPECT_EQ(site_.requestCount(fakesite::PageKind::Search), sites.size());
}

}  // namespace
}  // namespace tomeloom
