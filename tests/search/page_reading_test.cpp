// Reading one result page by a site's rules, on hand-made pages: pairing, cleaning, links.
#include <gtest/gtest.h>

#include <QTextCodec>
#include <mutex>

#include "backend/main_run.h"
#include "common/log.h"
#include "common/working_files.h"
#include "tests/testing/temp_dir.h"

namespace tomeloom {
namespace {

using testing_support::readFile;
using testing_support::TempCurrentDir;

// Takes UTF-8 text known only at run time, such as the fields of a test case, which QStringLiteral
// cannot.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

// A list page: one <li> per hit with name link, author, latest chapter and update time.
QByteArray listPage(const std::vector<std::array<const char*, 5>>& rows) {
    // Each row is name, link, author, chapter, time. Texts go in as they are, without escaping, so
    // a test can pass an entity such as &#x85; but must not put a single quote in a link, where it
    // would end the attribute.
    QByteArray page = "<html><body><ul class='list'>";
    for (const auto& row : rows) {
        page += QByteArray("<li><a class='n' href='") + row[1] + "'>" + row[0] + "</a>";
        // A null author leaves the whole span out, not an empty one, which makes the page's list
        // of authors shorter than its list of names. The other columns are not checked for null.
        if (row[2] != nullptr)
            page += QByteArray("<span class='a'>") + row[2] + "</span>";
        page += QByteArray("<span class='c'>") + row[3] + "</span>";
        page += QByteArray("<span class='t'>") + row[4] + "</span></li>";
    }
    return page + "</ul></body></html>";
}

// Fits the pages of listPage. Each expression collects its own list over the whole page, not
// within one <li>, so joining the lists into hits is up to par_page. The cleaning expressions,
// base_url and other_str stay unset for the tests to fill in.
SearchRule listRule() {
    SearchRule rule;
    rule.re_method = QStringLiteral("get");
    rule.html_coding = QStringLiteral("utf-8");
    rule.novel_list_name_xpath = QStringLiteral("//ul[@class='list']/li/a[@class='n']/text()");
    rule.novel_list_url_xpath = QStringLiteral("//ul[@class='list']/li/a[@class='n']/@href");
    rule.novel_author_xpath = QStringLiteral("//ul[@class='list']/li/span[@class='a']/text()");
    rule.novel_latestChapter_xpath =
        QStringLiteral("//ul[@class='list']/li/span[@class='c']/text()");
    rule.novel_updateTime_xpath = QStringLiteral("//ul[@class='list']/li/span[@class='t']/text()");
    return rule;
}

// Calls par_page directly on a job attached to two default-built queues, so no search request and
// no network are involved.
class PageReading : public ::testing::Test {
protected:
    void SetUp() override { prepareWorkingFiles(); }

    // Reads one page into an empty result. par_page appends, so without the clear a second call in
    // the same test would still see the first page's hits. No page address is passed, which is why
    // links without a base stay as the page wrote them.
    HitList read(const SearchRule& rule, const QByteArray& page) {
        table = SearchRuleTable({{QStringLiteral("测试站"), rule}});
        job.setSearchRules(&table);
        job.novel_source = QStringLiteral("测试站");
        job.search_result.clear();
        job.par_page(page);
        return job.search_result;
    }
    QString logText() const { return QString::fromUtf8(testing_support::readDailyLogs()); }

    TempCurrentDir dir;
    // The job is given a pointer to this table, so it has to be a member and not a local of
    // read(). Declared before the job, it is also destroyed after it.
    SearchRuleTable table;
    MainRun job = MainRun::attach(platform::MessageQueue(), platform::MessageQueue());
};

TEST_F(PageReading, PairsByPositionAndDropsTheSurplus) {
    // The third hit has no author span: five names, five urls, four authors make four hits.
    const QByteArray page = listPage({{"甲", "/1", "作者一", "第1章", "2020-01-01"},
                                      {"乙", "/2", "作者二", "第2章", "2020-01-02"},
                                      {"丙", "/3", nullptr, "第3章", "2020-01-03"},
                                      {"丁", "/4", "作者四", "第4章", "2020-01-04"},
                                      {"戊", "/5", "作者五", "第5章", "2020-01-05"}});
    const HitList hits = read(listRule(), page);
    // The checks below index into the list, so a wrong size must end the test first.
    ASSERT_EQ(hits.size(), 4);
    EXPECT_EQ(hits[0], (Hit{u("甲"), u("/1"), u("作者一"), u("第1章"), u("2020-01-01")}));
    // Positions pair up, not rows: the third author on the page belongs to 丁's row.
    EXPECT_EQ(hits[2], (Hit{u("丙"), u("/3"), u("作者四"), u("第3章"), u("2020-01-03")}));
    // The authors found are 一, 二, 四 and 五, at positions 0 to 3. 戊 stands at position 4, where no
    // author is left, and is dropped although its own row is complete.
    EXPECT_EQ(hits[3][0], u("丁"));
}

TEST_F(PageReading, MissingExpressionsGivePlaceholdersAndLinksStayBareWithoutBase) {
    // An empty expression differs from one that finds too little: it gives "--" for every hit and
    // does not shorten the list. The page does hold authors, chapters and times, so the
    // placeholders come from the rule alone.
    SearchRule rule = listRule();
    rule.novel_author_xpath.clear();
    rule.novel_latestChapter_xpath.clear();
    rule.novel_updateTime_xpath.clear();
    rule.other_str = QStringLiteral("/");  // not used while base_url is empty
    const HitList hits = read(
        rule, listPage({{"甲", "/b/1.html", "x", "c", "t"}, {"乙", "/b/2.html", "y", "c", "t"}}));
    EXPECT_EQ(hits, (HitList{{u("甲"), u("/b/1.html"), u("--"), u("--"), u("--")},
                             {u("乙"), u("/b/2.html"), u("--"), u("--"), u("--")}}));
}

TEST_F(PageReading, HitLinksAreGluedWhereThatIsRightAndResolvedElsewhere) {
    struct Case {
        const char* what;
        const char* base;
        const char* other;
        const char* link;
        const char* expected;
    };
    // The page lies under /s/, so a relative link shows which way was taken: 14482860.html must
    // become /s/14482860.html, while gluing it to the origin would lose the /s/. With a path in
    // the base, "34" is glued instead: base, then 34, then the suffix "/".
    const QString pageUrl = QStringLiteral("https://www.site.test/s/search.php?q=x&p=2");
    const Case cases[] = {
        {"site-relative onto an origin", "https://www.site.test", "", "/book/1/",
         "https://www.site.test/book/1/"},
        {"relative onto an origin", "https://www.site.test", "", "14482860.html",
         "https://www.site.test/s/14482860.html"},
        {"absolute", "https://www.site.test", "", "http://m.site.test/book/2/",
         "http://m.site.test/book/2/"},
        {"white space around", "https://www.site.test", "", " \t/book/3/\r\n",
         "https://www.site.test/book/3/"},
        {"onto a base with a path, then the suffix", "https://book.site.test/xstxt/", "/", "34",
         "https://book.site.test/xstxt/34/"},
        {"no base, site-relative", "", "/", "/book/5/", "https://www.site.test/book/5/"},
        {"no base, absolute", "", "", "http://www.site.test/book/6/\n",
         "http://www.site.test/book/6/"},
    };
    // Sets up the job by hand because read() passes no page address, and the relative links here
    // need one.
    for (const Case& c : cases) {
        SearchRule rule = listRule();
        rule.base_url = u(c.base);
        rule.other_str = u(c.other);
        table = SearchRuleTable({{QStringLiteral("测试站"), rule}});
        job.setSearchRules(&table);
        job.novel_source = QStringLiteral("测试站");
        job.search_result.clear();
        job.par_page(listPage({{"甲", c.link, "a", "c", "t"}}), pageUrl);
        ASSERT_EQ(job.search_result.size(), 1) << c.what;
        EXPECT_EQ(job.search_result[0][1], u(c.expected)) << c.what;
    }
}

// A hostile site must not be able to start a new line wherever its texts are shown or logged.
TEST_F(PageReading, ControlCharactersLeaveTheSitesTextsAfterTheCleaningExpressions) {
    SearchRule rule = listRule();
    // Shows that cleaning comes first. The dot stops at the line feed, so 另起 is cut off, and only
    // then is the escape character taken out of 天蚕土豆. Were control characters removed first, 另起
    // would be joined to the author.
    rule.dispose_author = u("作者：(.*)");
    // Covers CR, LF, U+0085, tab, U+0001, U+2028 and U+007F. They are removed, not replaced by a
    // space, so 斗破 and the forged date run together.
    const HitList hits =
        read(rule, listPage({{"斗破\r\n2024-01-01 00:00:00 伪造&#x85;", "/1\t\x01",
                              "作者：天蚕\x1b土豆\n另起", "第1章\u2028下", "2020\x7f-01"}}));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0], (Hit{u("斗破2024-01-01 00:00:00 伪造"), u("/1"), u("天蚕土豆"), u("第1章下"),
                            u("2020-01")}));
}

TEST_F(PageReading, CleaningExpressionsTakeTheFirstCapture) {
    SearchRule rule = listRule();
    // The space inside the title is part of the capture and must survive.
    rule.dispose_name = u("《(.*)》");
    rule.dispose_author = u("作者：(.*) ");  // greedy: up to the last space
    rule.dispose_latestChapter = u("更新：(.*)");
    // From 约2020-07-21 this takes 2020-07: the match begins at the first digit and ends before the
    // second dash.
    rule.dispose_updateTime = u("(\\d+-\\d+)");  // unanchored
    rule.dispose_url = u("/(\\w*)\\.");          // \w takes Chinese letters too
    rule.base_url = QStringLiteral("https://book.example/xstxt/");
    rule.other_str = QStringLiteral("/");
    const QByteArray page = listPage({{"《斗破 苍穹》", "/书12.html", "作者：天蚕 土豆 更新时间：x",
                                       "最新更新：第1章", "约2020-07-21"}});
    const HitList hits = read(rule, page);
    EXPECT_EQ(hits, (HitList{{u("斗破 苍穹"), u("https://book.example/xstxt/书12/"), u("天蚕 土豆"),
                              u("第1章"), u("2020-07")}}));
}

// The expression still matches when a line feed cuts the text short, so the hit is kept with the
// part before it, 天蚕, and 土豆 is lost.
TEST_F(PageReading, DotStopsAtALineFeed) {
    SearchRule rule = listRule();
    rule.dispose_author = u("作者：(.*)");
    const HitList hits = read(rule, listPage({{"甲", "/1", "作者：天蚕\n土豆", "c", "t"}}));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0][2], u("天蚕"));
}

TEST_F(PageReading, APageTheRulesCannotReadAddsNothing) {
    struct Case {
        const char* name;
        // Each case alters one field of a rule that otherwise reads the page, so an empty result
        // can be put down to that field.
        void (*change)(SearchRule&);
        const char* logged;
    };
    const Case cases[] = {
        {"author not matching", [](SearchRule& r) { r.dispose_author = u("作者：(.*)"); }, "作者"},
        {"broken expression", [](SearchRule& r) { r.novel_updateTime_xpath = u("//li["); },
         "//li["},
        {"broken regex", [](SearchRule& r) { r.dispose_name = u("(甲"); }, "(甲"},
    };
    // The second author lacks the prefix; the first hit alone must not get through either.
    const QByteArray page =
        listPage({{"甲", "/1", "作者：一", "c", "t"}, {"乙", "/2", "二", "c", "t"}});
    for (const auto& c : cases) {
        SearchRule rule = listRule();
        c.change(rule);
        // Captured anew for each case, so the message found is the one this case printed.
        testing::internal::CaptureStdout();
        const HitList hits = read(rule, page);
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_TRUE(hits.isEmpty()) << c.name;
        // The user must see which part of the rule failed, on the console and in the log: the
        // field's label for a text that does not match, the expression itself when it is broken.
        EXPECT_TRUE(out.contains(u(c.logged))) << c.name << ": " << out.toStdString();
        EXPECT_TRUE(logText().contains(u(c.logged))) << c.name;
    }
}

TEST_F(PageReading, PagesAddWholeBlocksInCallOrder) {
    const SearchRule rule = listRule();
    // Not done through read(), which would clear the result between the pages.
    table = SearchRuleTable({{QStringLiteral("测试站"), rule}});
    job.setSearchRules(&table);
    job.novel_source = QStringLiteral("测试站");
    job.par_page(listPage({{"甲", "/1", "a", "c", "t"}, {"乙", "/2", "a", "c", "t"}}));
    job.par_page(QByteArray());  // an empty answer adds nothing
    job.par_page(listPage({{"丙", "/3", "a", "c", "t"}}));
    ASSERT_EQ(job.search_result.size(), 3);
    EXPECT_EQ(job.search_result[0][0], u("甲"));
    EXPECT_EQ(job.search_result[1][0], u("乙"));
    EXPECT_EQ(job.search_result[2][0], u("丙"));
}

TEST_F(PageReading, GbkPagesAreDecodedByTheRuleNotByTheirDeclaration) {
    SearchRule rule = listRule();
    rule.html_coding = QStringLiteral("gbk");
    // Written out by hand because listPage has no head to put the false declaration in.
    const QString text =
        u("<html><head><meta charset='utf-8'></head><body><ul class='list'><li>"
          "<a class='n' href='/1'>斗破苍穹</a><span class='a'>天蚕土豆</span>"
          "<span class='c'>第一章</span><span class='t'>2020</span></li></ul>");
    // Changes the bytes but not what the page says of itself: the meta tag still claims utf-8.
    // Following it would garble the names, so the expected hit shows that the rule's html_coding
    // decided.
    const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(text);
    const HitList hits = read(rule, gbk);
    EXPECT_EQ(hits, (HitList{{u("斗破苍穹"), u("/1"), u("天蚕土豆"), u("第一章"), u("2020")}}));
}

// The search in the other script adds only the books not listed yet: a site that lists the same
// book for both titles shows it once, where the title as typed put it.
TEST(HitSink, TheOtherScriptsHitsAddOnlyBooksNotListedYet) {
    HitList hits{{u("斗破苍穹"), u("/1"), u("甲"), u("第一章"), u("2020")},
                 {u("斗破苍穹外传"), u("/2"), u("乙"), u("第一章"), u("2021")}};
    std::mutex lock;
    // The sink works on the list it is given, so the test reads the outcome from hits itself.
    jobs::HitSink sink(hits, lock);
    // All three titles differ as text from those listed, so comparing titles as written would add
    // them all; the first and last share their links with listed books. The new book stands
    // between them, so skipping a known one must not end the loop. Known hits keep the title they
    // had.
    sink.addNew({{u("鬥破蒼穹"), u("/1"), u("甲"), u("第一章"), u("2020")},
                 {u("鬥破蒼穹前傳"), u("/3"), u("丙"), u("序章"), u("2022")},
                 {u("鬥破蒼穹外傳"), u("/2"), u("乙"), u("第一章"), u("2021")}});
    EXPECT_EQ(hits, (HitList{{u("斗破苍穹"), u("/1"), u("甲"), u("第一章"), u("2020")},
                             {u("斗破苍穹外传"), u("/2"), u("乙"), u("第一章"), u("2021")},
                             {u("鬥破蒼穹前傳"), u("/3"), u("丙"), u("序章"), u("2022")}}));
}

}  // namespace
}  // namespace tomeloom
