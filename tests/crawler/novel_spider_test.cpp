/*
 * Drives the spider without a network: hand-built rules and responses go into parse and
 * parse_info, and the SpiderOutput they fill is checked for items, requests, warnings and a retry
 * reason. Small builders make the rule, the table, the page and the chapter markup, and judge
 * sorts one chapter page into item, ask again or failed. The index tests call the callback of an
 * emitted request by hand with a chapter page, so the chapter number is followed from link to
 * item. A spider remembers chapter texts and timed-out rules between pages, so where a test feeds
 * several pages to one object, their order matters.
 */
#include "crawler/novel_spider.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "crawler/tomeloomcrawl_item.h"
#include "engine/response.h"

using namespace tomeloom;

namespace {

// The arguments vary what the tests are about, how a link is joined to an address and which
// strings are cut from the text; the domain and the three XPaths stay fixed and fit the markup of
// kIndex and chapterHtml.
ChapterRule rule(bool selfUrl, const QString& base, const QString& other,
                 QStringList replace = {}) {
    ChapterRule r;
    r.s_domain = QStringLiteral("example.org");
    // The second dt is the anchor and only dd elements after it count. In kIndex this skips
    // 9.html, and an index built by hand needs two dt elements before any link is found.
    r.s_url_xpath =
        QStringLiteral("//dl[@class='chapterlist']/dt[2]/following-sibling::dd/a/@href");
    r.s_self_url = selfUrl;
    r.s_base_url = base;
    r.s_other_str = other;
    r.s_chapter_name_xpath = QStringLiteral("//div[@id='BookCon']/h1/text()");
    // This selects the text nodes directly under BookText, so a br in the body splits it into
    // several strings, which the cleaning later joins with line feeds.
    r.s_chapter_content_xpath = QStringLiteral("//div[@id='BookCon']/div[@id='BookText']/text()");
    r.s_replace = std::move(replace);
    return r;
}

// The first part of a crawl parameter is looked up among these names, so 站 picks the rule exactly
// as passed in. The second entry differs only in its domain, which gives allowedDomains something
// beyond the chosen site to list.
ChapterRuleTable table(const ChapterRule& r) {
    ChapterRule other = r;
    other.s_domain = QStringLiteral("second.example.net");
    return ChapterRuleTable({{QStringLiteral("站"), r}, {QStringLiteral("别站"), other}});
}

// Request address and final address are the same here. A redirect is imitated by giving the spider
// another index address in its parameter than the one passed to this function.
Response page(const QString& url, const QString& html) {
    return Response(Request::get(url, {}), url, 200,
                    {qMakePair(QByteArrayLiteral("Content-Type"),
                               QByteArrayLiteral("text/html; charset=utf-8"))},
                    html.toUtf8());
}

// An index page with a block of latest chapters under the first heading; only the links after the
// second heading are the book's chapters.
const QString kIndex = QStringLiteral(
    "<html><body><dl class='chapterlist'>"
    "<dt>最新章节</dt><dd><a href='9.html'>第九章</a></dd>"
    "<dt>正文</dt><dd><a href='1.html'>第一章</a></dd><dd><a href='2.html'>第二章</a></dd>"
    "<dd><a href='1.html'>第一章（重复）</a></dd>"
    "</dl></body></html>");

// Both arguments are markup, not plain text: the title brings its own h1 or is left empty for a
// page without one, and entities and br in the body go through the HTML parser.
QString chapterHtml(const QString& title, const QString& body) {
    return QStringLiteral("<html><body><div id='BookCon'>") + title +
           QStringLiteral("<div id='BookText'>") + body +
           QStringLiteral("</div></div></body></html>");
}

// The address is fixed, so a text repeated between calls counts as the same page again and not as
// a copy of another chapter. That lets one spider serve a whole table of cases.
TomeloomcrawlItem chapterItem(const NovelSpider& spider, const QString& html, int num = 7) {
    SpiderOutput out;
    spider.parse_info(page(QStringLiteral("http://book.example.org/1.html"), html), num, out);
    EXPECT_EQ(out.items().size(), 1u);
    EXPECT_TRUE(out.requests().empty());
    return std::any_cast<TomeloomcrawlItem>(out.items().at(0));
}

}  // namespace

TEST(NovelSpider, SplitsTheCrawlParameterAroundTheName) {
    struct Case {
        QString par, source, name, url;
    };
    const Case cases[] = {
        {QStringLiteral("站|书名|http://a/b"), QStringLiteral("站"), QStringLiteral("书名"),
         QStringLiteral("http://a/b")},
        {QStringLiteral("站|A|B|http://a/b"), QStringLiteral("站"), QStringLiteral("A|B"),
         QStringLiteral("http://a/b")},
        {QStringLiteral("站||http://a/b"), QStringLiteral("站"), QString(),
         QStringLiteral("http://a/b")},
    };
    for (const Case& c : cases) {
        const CrawlParameter p = NovelSpider::splitParameter(c.par);
        EXPECT_EQ(p.source, c.source) << c.par.toStdString();
        // Qt treats a null QString and an empty one as equal, so the case with the empty name
        // holds whichever of the two comes back.
        EXPECT_EQ(p.novel_name, c.name) << c.par.toStdString();
        EXPECT_EQ(p.url, c.url) << c.par.toStdString();
    }
    // A single bar is rejected: the name may be empty, but both of its bars must be there.
    EXPECT_THROW(NovelSpider::splitParameter(QStringLiteral("站|http://a")), std::invalid_argument);
    // This parameter is well formed, but its source is not in the table. The constructor does the
    // lookup, so an unknown site fails before any request exists.
    EXPECT_THROW(NovelSpider(QStringLiteral("无此站|书|http://a"), table(rule(true, {}, {}))),
                 std::invalid_argument);
}

// The index address lies outside both rule domains and still becomes the start request unchanged.
// The domains come from the whole table, not just from the chosen entry.
TEST(NovelSpider, StartsAtTheIndexAddressAndDeclaresEveryDomain) {
    NovelSpider spider(QStringLiteral("站|书|http://elsewhere.test/book/"),
                       table(rule(true, {}, {})));
    EXPECT_EQ(spider.name(), QStringLiteral("novel"));
    EXPECT_EQ(spider.allowedDomains(),
              (QStringList{QStringLiteral("example.org"), QStringLiteral("second.example.net")}));
    const std::vector<Request> start = spider.startRequests();
    // Must be an ASSERT, because start[0] is read right after it and an empty vector would be
    // indexed past its end.
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].url, QStringLiteral("http://elsewhere.test/book/"));
    EXPECT_EQ(start[0].method, QByteArray("GET"));
    // Where the index may lead is decided by the address given, hop by hop.
    EXPECT_TRUE(start[0].refuse_private_after_public);
    // This second flag is the one chapter requests get, depending on the address the index was
    // served from; the start request leaves it off.
    EXPECT_FALSE(start[0].refuse_private_addresses);

    // White space around the address is no part of it.
    NovelSpider padded(QStringLiteral("站|书| \thttp://elsewhere.test/book/\r\n"),
                       table(rule(true, {}, {})));
    // The member is already trimmed before startRequests is called, so the trimming belongs to
    // construction and later users of url see the bare address.
    EXPECT_EQ(padded.url, QStringLiteral("http://elsewhere.test/book/"));
    EXPECT_EQ(padded.startRequests().at(0).url, QStringLiteral("http://elsewhere.test/book/"));
}

// An address is glued from three parts: a base, s_other_str and the link. The base is the index
// address of the parameter when s_self_url is set, otherwise s_base_url.
TEST(NovelSpider, JoinsChapterAddressesInLinkOrder) {
    struct Case {
        ChapterRule rule;
        QString first;
    };
    const Case cases[] = {
        // The index address from the parameter, not where the page was finally served from.
        {rule(true, {}, QStringLiteral("/")), QStringLiteral("http://idx.test/book/1/1.html")},
        // Glued onto a bare origin the link would change the host: it is resolved against the
        // page it stands on instead.
        {rule(false, QStringLiteral("https://www.example.org"), {}),
         QStringLiteral("http://redirected.test/1.html")},
        {rule(false, QStringLiteral("https://www.example.org"), QStringLiteral("/")),
         QStringLiteral("https://www.example.org/1.html")},
    };
    for (const Case& c : cases) {
        NovelSpider spider(QStringLiteral("站|书|http://idx.test/book/1"), table(c.rule));
        SpiderOutput out;
        spider.parse(page(QStringLiteral("http://redirected.test/x"), kIndex), out);
        // kIndex holds four links; 9.html stands before the second heading and drops out, leaving
        // 1.html, 2.html and 1.html again.
        ASSERT_EQ(out.requests().size(), 3u);
        EXPECT_EQ(out.requests()[0].url, c.first);
        EXPECT_TRUE(out.requests()[1].url.endsWith(QStringLiteral("2.html")));
        // A link that stands twice is fetched twice, under both numbers.
        EXPECT_EQ(out.requests()[2].url, c.first);
        // The first and third requests share one address. A filter on addresses already seen could
        // drop the later one, and number 3 would never get a chapter.
        for (const Request& r : out.requests())
            EXPECT_TRUE(r.dont_filter);
        EXPECT_TRUE(out.items().empty());

        // Each request carries its number through to the chapter item.
        SpiderOutput chapterOut;
        out.requests()[2].callback(
            page(c.first, chapterHtml(QStringLiteral("<h1>T</h1>"), QStringLiteral("x"))),
            chapterOut);
        // Numbers start at 1, so the request at index 2 is chapter 3. The address could not tell,
        // being the same as that of chapter 1, so the number has to travel with the callback.
        EXPECT_EQ(std::any_cast<TomeloomcrawlItem>(chapterOut.items().at(0)).num, 3);
    }
}

// An index page whose chapter links take every shape a page can give them.
TEST(NovelSpider, ResolvesLinksAndFetchesOnlyFromTheIndexHostOrTheSiteDomain) {
    // The position in this array is the chapter number. A link put in or taken out shifts the
    // numbers in the expected list and in the warnings.
    const QString links[] = {
        QStringLiteral("/b/1.html"),                         // 1 site-relative
        QStringLiteral(" 2.html\n"),                         // 2 relative, white space around
        QStringLiteral("https://cdn.example.org/b/3.html"),  // 3 absolute, in the site's domain
        QStringLiteral("http://evil.test/b/4.html"),         // 4 absolute, elsewhere
        QStringLiteral("@127.0.0.1:8443/5.html"),            // 5 would become a user part
        QStringLiteral(".evil.test/6.html"),                 // 6 would lengthen the host
        QStringLiteral("javascript:void(7)"),                // 7 no host at all
        QStringLiteral("http://www.example.org.evil.test/8.html"),  // 8 a look-alike
        QStringLiteral("http://idx.test/9.html"),  // 9 absolute, on the index's host
    };
    QString index = QStringLiteral("<html><body><dl class='chapterlist'><dt>a</dt><dt>b</dt>");
    // The link goes into the attribute unescaped, so it must not contain a single quote.
    for (const QString& link : links)
        index += QStringLiteral("<dd><a href='%1'>x</a></dd>").arg(link);
    index += QStringLiteral("</dl></body></html>");

    NovelSpider spider(QStringLiteral("站|书|http://idx.test/book/"),
                       table(rule(false, QStringLiteral("https://www.example.org"), {})));
    SpiderOutput out;
    spider.parse(page(QStringLiteral("http://idx.test/book/"), index), out);

    const std::vector<std::pair<int, QString>> expected = {
        {1, QStringLiteral("https://www.example.org/b/1.html")},
        {2, QStringLiteral("http://idx.test/book/2.html")},
        {3, QStringLiteral("https://cdn.example.org/b/3.html")},
        {5, QStringLiteral("http://idx.test/book/@127.0.0.1:8443/5.html")},
        {6, QStringLiteral("http://idx.test/book/.evil.test/6.html")},
        {9, QStringLiteral("http://idx.test/9.html")},
    };
    ASSERT_EQ(out.requests().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(out.requests()[i].url, expected[i].second) << i;
        SpiderOutput chapterOut;
        // Each page gets its own text, x0, x1 and so on. The same text under a second address
        // would be taken for a copy and bring a retry reason instead of the item read below.
        out.requests()[i].callback(
            page(expected[i].second, chapterHtml({}, QStringLiteral("x%1").arg(i))), chapterOut);
        // A refused link keeps its place: the chapters after it keep their numbers.
        EXPECT_EQ(std::any_cast<TomeloomcrawlItem>(chapterOut.items().at(0)).num,
                  expected[i].first);
    }
    // A refused link leaves one warning, in link order, and no request: nine links less 4, 7 and 8
    // make the six requests above.
    ASSERT_EQ(out.warnings().size(), 3u);
    EXPECT_TRUE(out.warnings()[0].contains(
        QStringLiteral("Refused chapter 4 <GET http://evil.test/b/4.html>")))
        << out.warnings()[0].toStdString();
    EXPECT_TRUE(out.warnings()[1].contains(QStringLiteral("Refused chapter 7")));
    EXPECT_TRUE(out.warnings()[2].contains(QStringLiteral("Refused chapter 8")));
}

TEST(NovelSpider, ChaptersMayBeLocalOnlyWhenTheIndexIs) {
    const QString index = QStringLiteral(
        "<html><body><dl class='chapterlist'><dt>a</dt><dt>b</dt><dd><a href='1.html'>x</a></dd>"
        "</dl></body></html>");
    NovelSpider spider(QStringLiteral("站|书|http://idx.test/"), table(rule(true, {}, {})));
    // Loopback and private addresses, IPv6 included, leave the refusal off, so a local index may
    // list local chapters. Public addresses switch it on, and so does an empty one: an index of
    // unknown origin is treated as public.
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", false},  {"192.168.0.7", false}, {"::1", false},
        {"203.0.113.9", true}, {"2001:db8::1", true},  {"", true},
    };
    for (const auto& [address, refuses] : cases) {
        // Built directly because page() passes no serving address, which is the last argument
        // here.
        const Response indexPage(Request::get(QStringLiteral("http://idx.test/"), {}),
                                 QStringLiteral("http://idx.test/"), 200, {}, index.toUtf8(),
                                 QString::fromLatin1(address));
        SpiderOutput out;
        spider.parse(indexPage, out);
        ASSERT_EQ(out.requests().size(), 1u) << address;
        EXPECT_EQ(out.requests()[0].refuse_private_addresses, refuses) << address;
    }
}

TEST(NovelSpider, IndexWithoutChapterLinksYieldsNothing) {
    NovelSpider spider(QStringLiteral("站|书|http://idx.test/"), table(rule(true, {}, {})));
    SpiderOutput out;
    spider.parse(page(QStringLiteral("http://idx.test/"),
                      QStringLiteral("<html><body>维护中</body></html>")),
                 out);
    EXPECT_TRUE(out.requests().empty());
    // Finding no links is not in itself a reason to ask again. The next page has no links either
    // and differs only in its sentence, and that one does get a retry reason.
    EXPECT_FALSE(out.retryReason());

    // A throttle page in the index's place is asked for again.
    SpiderOutput throttled;
    spider.parse(page(QStringLiteral("http://idx.test/"),
                      QStringLiteral("<html><body>请求过于频繁</body></html>")),
                 throttled);
    EXPECT_TRUE(throttled.requests().empty());
    EXPECT_EQ(throttled.retryReason(), QStringLiteral("网站返回了限流页面"));
}

TEST(NovelSpider, CleansChapterTextAndKeepsTheTitleAsFound) {
    // The order counts: with the shorter banner first, it would match inside the longer one and
    // leave ，第一时间更新！ standing in the text. The no-break space is written out because the parser
    // turns the &nbsp; of the page into U+00A0.
    const QStringList ads = {QStringLiteral("【顶点\u00A0WWW.EXAMPLE.ORG】，第一时间更新！"),
                             QStringLiteral("【顶点\u00A0WWW.EXAMPLE.ORG】"),
                             QStringLiteral("最新章节！")};
    NovelSpider spider(QStringLiteral("站|书|http://idx.test/"), table(rule(true, {}, {}, ads)));
    struct Case {
        const char* what;
        QString title;
        QString body;
        std::optional<QString> expectedTitle;
        QString expectedText;
    };
    // The text nodes are joined with line feeds, the whole is trimmed, and only then are the
    // advertising strings cut. So 正文 and 最新章节！ become 正文, line feed, 最新章节！, and the cut leaves the
    // line feed at the end. Indents of later paragraphs survive because trimming touches only the
    // two ends. A title keeps its outer spaces but loses control characters and line separators,
    // so it stays on one line.
    const Case cases[] = {
        {"ideographic indents: only the leading ones go", QStringLiteral("<h1> 第一章 开端 </h1>"),
         QStringLiteral(
             "\n\u3000\u3000第一段<br>\n\u3000\u3000第二段<br>\n\u3000\u3000第三段\u00A0\n"),
         QStringLiteral(" 第一章 开端 "),
         QStringLiteral("第一段\n\n\u3000\u3000第二段\n\n\u3000\u3000第三段")},
        {"advert at the very end goes, the line feed before it stays", QStringLiteral("<h1>T</h1>"),
         QStringLiteral("正文<br>最新章节！"), QStringLiteral("T"), QStringLiteral("正文\n")},
        {"whole banner before its fragment", QStringLiteral("<h1>T</h1>"),
         QStringLiteral(
             "甲【顶点&nbsp;WWW.EXAMPLE.ORG】，第一时间更新！乙【顶点&nbsp;WWW.EXAMPLE.ORG】丙"),
         QStringLiteral("T"), QStringLiteral("甲乙丙")},
        {"matching is case-sensitive", QStringLiteral("<h1>T</h1>"),
         QStringLiteral("【顶点&nbsp;www.example.org】"), QStringLiteral("T"),
         QStringLiteral("【顶点\u00A0www.example.org】")},
        {"only adverts: empty but still a chapter", QStringLiteral("<h1>T</h1>"),
         QStringLiteral("最新章节！<br>最新章节！"), QStringLiteral("T"), QStringLiteral("\n")},
        {"control characters leave the title, line feeds in the text stay",
         QStringLiteral("<h1>第一章\r\n2024-01-01 00:00:00 [伪造] 行\u0085\u2028&#1;\t</h1>"),
         QStringLiteral("一<br>\n二"), QStringLiteral("第一章2024-01-01 00:00:00 [伪造] 行"),
         QStringLiteral("一\n\n二")},
    };
    for (const Case& c : cases) {
        const TomeloomcrawlItem item = chapterItem(spider, chapterHtml(c.title, c.body));
        EXPECT_EQ(item.num, 7) << c.what;
        EXPECT_EQ(item.chapter_name, c.expectedTitle) << c.what;
        EXPECT_EQ(item.chapter_content, c.expectedText) << c.what;
    }
}

TEST(NovelSpider, TrimsUnicodeWhiteSpaceAndInformationSeparators) {
    // Trimming acts on the joined text: the first and last strings are white space throughout, so
    // they vanish together with the line feeds that joined them, while the U+3000 inside the
    // middle one stays. QString::trimmed would stop at U+001C and U+001F, which it does not count
    // as white space.
    const QString text = NovelSpider::cleanChapterText(
        {QStringLiteral("\u001C\u2003\u00A0 \t"), QStringLiteral("正\u3000文"),
         QStringLiteral("\u001F\u3000\u2029\r")},
        {});
    EXPECT_EQ(text, QStringLiteral("正\u3000文"));
    // An empty advertising string removes nothing.
    EXPECT_EQ(NovelSpider::cleanChapterText({QStringLiteral("ab")}, {QString()}),
              QStringLiteral("ab"));
}

namespace {

// What the spider made of one chapter page: the item, or why it wants the page again, or the
// failure it reported at once.
struct Judged {
    std::optional<TomeloomcrawlItem> item;
    std::optional<QString> askAgain;
    std::optional<QString> failed;
};

// Whatever the spider learns from a page stays in it, so successive calls on one spider build on
// each other; a test that wants a clean start makes a new one.
Judged judge(NovelSpider& spider, const QString& html, int num = 7,
             const QString& url = QStringLiteral("http://book.example.org/1.html")) {
    std::optional<QString> failed;
    spider.chapterFailed = [&](int n, const QString& reason) {
        // A failure must be reported under the number that was passed to parse_info.
        EXPECT_EQ(n, num);
        failed = reason;
    };
    SpiderOutput out;
    spider.parse_info(page(url, html), num, out);
    // The lambda holds references to locals of this function, so it has to be taken off before
    // returning; a later failure would otherwise write to variables that no longer exist.
    spider.chapterFailed = nullptr;
    Judged judged;
    if (!out.items().empty())
        judged.item = std::any_cast<TomeloomcrawlItem>(out.items().at(0));
    judged.askAgain = out.retryReason();
    judged.failed = failed;
    // The three outcomes exclude one another. None at all would pass this check, so callers still
    // test for the one they expect.
    EXPECT_LE(int(judged.item.has_value()) + int(judged.askAgain.has_value()) +
                  int(judged.failed.has_value()),
              1);
    return judged;
}

// A chapter of `size` characters whose middle says `saying`.
QString longText(int size, const QString& saying) {
    // The result has exactly `size` characters as long as the saying fits into the second half:
    // for 3000 and an empty saying, 1500 of one character and 1500 of the other.
    QString text = QString(size / 2, QChar(0x6587)) + saying;
    return text + QString(size - text.size(), QChar(0x5B57));
}

}  // namespace

TEST(NovelSpider, PagesThatAreNotTheChapterAreAskedForAgain) {
    ChapterRule withMarker = rule(true, {}, {});
    withMarker.s_throttle_markers = QStringList{QStringLiteral("服务器繁忙")};
    const QString throttled = QStringLiteral("网站返回了限流页面");
    // Emptiness is judged before advertising strings are cut. White space alone asks for the page
    // again, while a chapter that becomes empty only through the cutting is kept.
    const QString empty = QStringLiteral("页面没有正文");
    struct Case {
        const char* what;
        QString html;
        std::optional<QString> askAgain;  // nothing: the page is the chapter
        // Null selects the plain rule. Pointing to a rule lets the same page be judged with and
        // without the site's own marker.
        const ChapterRule* rule = nullptr;
    };
    const ChapterRule plain = rule(true, {}, {});
    // A marker counts only while the page's text is short: one character above kShortText is
    // enough for a story to mention one, and a marker in the title is outweighed by a long body in
    // the same way. Markers are looked for in the title and in scripts as well as in the body, and
    // letter case is ignored, unlike with advertising strings.
    const Case cases[] = {
        {"a throttle page in the chapter's place",
         chapterHtml(QStringLiteral("<h1>第七章</h1>"), QStringLiteral("访问太频繁，请稍后再试")),
         throttled},
        {"a challenge page: no chapter markup, its marker in a script",
         QStringLiteral(
             "<html><head><title>Just a moment...</title></head><body>"
             "<script src='/cdn-cgi/challenge-platform/h/b/orchestrate/cf-chl/v1'>"
             "</script><noscript>Enable JavaScript and cookies</noscript></body></html>"),
         throttled},
        {"the marker in the title only, of another letter case",
         QStringLiteral("<html><head><title>429 too many requests</title></head><body>"
                        "<div id='BookCon'><div id='BookText'>稍候</div></div></body></html>"),
         throttled},
        {"a site's own marker", chapterHtml({}, QStringLiteral("服务器繁忙")), throttled,
         &withMarker},
        {"the same page on a site without that marker",
         chapterHtml({}, QStringLiteral("服务器繁忙")), std::nullopt},
        {"no title, no body", chapterHtml({}, QString()), empty},
        {"a body of white space only", chapterHtml({}, QStringLiteral("\u3000 <br>\n")), empty},
        {"a long chapter that mentions a marker in its story",
         chapterHtml(QStringLiteral("<h1>第七章</h1>"),
                     longText(ThrottleMarkers::kShortText + 1, QStringLiteral("“请稍后再试。”"))),
         std::nullopt},
        {"a long chapter under a title with a marker",
         QStringLiteral("<html><head><title>第七章 请稍后再试</title></head><body>") +
             chapterHtml({}, longText(3000, QString())) + QStringLiteral("</body></html>"),
         std::nullopt},
        {"a short chapter without a marker", chapterHtml({}, QStringLiteral("短短一章。")),
         std::nullopt},
    };
    for (const Case& c : cases) {
        // The rule is handed over at construction, so a case with another rule needs another
        // spider.
        NovelSpider spider(QStringLiteral("站|书|http://idx.test/"),
                           table(c.rule ? *c.rule : plain));
        const Judged judged = judge(spider, c.html);
        EXPECT_EQ(judged.askAgain, c.askAgain) << c.what;
        EXPECT_FALSE(judged.failed) << c.what;
        EXPECT_EQ(judged.item.has_value(), !c.askAgain) << c.what;
    }
}

TEST(NovelSpider, AChapterWithTheTextOfAnotherIsAskedForAgain) {
    NovelSpider spider(QStringLiteral("站|书|http://idx.test/"), table(rule(true, {}, {})));
    const QString same = chapterHtml({}, QStringLiteral("同一段文字。"));
    const auto url = [](int n) { return QStringLiteral("http://idx.test/%1.html").arg(n); };
    // This call makes chapter 5 the owner of the text. The checks below depend on it, hence the
    // ASSERT.
    ASSERT_TRUE(judge(spider, same, 5, url(5)).item);
    // Both copies name chapter 5: a page turned away as a copy does not become an owner itself, or
    // 7 might be reported against 6.
    for (int n : {6, 7})
        EXPECT_EQ(judge(spider, same, n, url(n)).askAgain, QStringLiteral("与第5章内容相同")) << n;
    // Asked again, the owner's own page is still its chapter; a link listed twice is one page
    // under two numbers, not two chapters.
    EXPECT_TRUE(judge(spider, same, 5, url(5)).item);
    EXPECT_TRUE(judge(spider, same, 9, url(5)).item);
    // Chapters of advertising strings only all come out empty, and are nobody's text.
    NovelSpider adverts(QStringLiteral("站|书|http://idx.test/"),
                        table(rule(true, {}, {}, {QStringLiteral("广告")})));
    // If the empty text of chapter 1 were remembered, chapter 2 would be turned away as its copy.
    for (int n : {1, 2})
        EXPECT_TRUE(judge(adverts, chapterHtml({}, QStringLiteral("广告")), n, url(n)).item) << n;

    // A text the book already holds, from an earlier crawl.
    NovelSpider later(QStringLiteral("站|书|http://idx.test/"), table(rule(true, {}, {})));
    // The owner is entered before any page is parsed. Its address matters as well as its text:
    // chapter 8 comes from another one and is therefore a copy, not the same page again.
    later.rememberChapterText(3, url(3), "同一段文字。");
    EXPECT_EQ(judge(later, same, 8, url(8)).askAgain, QStringLiteral("与第3章内容相同"));
}

TEST(NovelSpider, ARuleThatRunsOutOfItsBudgetFindsNothingFromThenOn) {
    ChapterRule runaway = rule(true, {}, {});
    // Evaluated as written, the expression walks all elements for each element, for each element
    // again. The page below has about 1000 of them, which makes some 1000 × 1000 × 1000 visits,
    // far more than a chapter page needs.
    runaway.s_chapter_content_xpath = QStringLiteral("//*[count(//*[count(//*)>0])>0]/text()");
    NovelSpider spider(QStringLiteral("站|书|http://idx.test/"), table(runaway));
    QStringList timedOut;
    spider.ruleTimedOut = [&](const QString& field) { timedOut << field; };

    // A page without any text family: the chapter fails at once, since asking again cannot help.
    QString bare = QStringLiteral("<html><body><div id='BookCon'><section>");
    for (int i = 0; i < 1000; ++i)
        bare += QStringLiteral("<span>第%1句。</span>").arg(i);
    bare += QStringLiteral("</section></div></body></html>");
    for (int n : {1, 2}) {
        const Judged judged = judge(spider, bare, n);
        EXPECT_EQ(judged.failed, QStringLiteral("规则执行超时：s_chapter_content_xpath")) << n;
    }
    // Two chapters failed but the list has one entry: the timeout is reported once for the rule,
    // while each chapter that needed it still gets its own failure.
    EXPECT_EQ(timedOut, QStringList{QStringLiteral("s_chapter_content_xpath")});

    // A page the families can read still gives its chapter.
    const Judged read = judge(spider, chapterHtml({}, QStringLiteral("正文在此。")), 3);
    // The rule has already timed out on this spider, yet the item is there, so a timeout alone
    // does not fail a chapter; it does so when the text cannot be found another way. The ASSERT
    // also guards the dereference that follows.
    ASSERT_TRUE(read.item);
    EXPECT_EQ(read.item->chapter_content, QStringLiteral("正文在此。"));
}
