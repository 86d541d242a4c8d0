#include "web/html_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include "web/text_codec.h"

namespace tomeloom {
namespace {

QString u(const char* text) {
    return QString::fromUtf8(text);
}

// A result table as the sites write it: no tbody, no <head> start tag, an entity, unclosed cells.
const char* const kGridPage =
    "<html><title>搜索</title><body>"
    "<table class='grid'>"
    "<tr><th>书名</th></tr>"
    "<tr><td class='odd'><a href='/book/1/'>第一本</a><td class='odd'>作者&nbsp;甲<td "
    "class='even'>x"
    "<tr><td class='odd'><a href=\"/book/2/\">第二本</a></td><td class='odd'>乙</td></tr>"
    "</table>"
    "<div id='pagelink'><a class='last' href='/s.php?page=7'>7</a></div>"
    "</body></html>";

TEST(HtmlDocument, TableRowsSitDirectlyUnderTheTable) {
    const HtmlDocument doc = HtmlDocument::parse(u(kGridPage));
    ASSERT_FALSE(doc.isEmpty());
    // The [1] counts within each row, so both data rows give their first odd cell. The heading row
    // has no td and gives nothing.
    EXPECT_EQ(doc.xpath(QStringLiteral("//table[@class='grid']/tr/td[@class='odd'][1]/a/text()")),
              (QStringList{u("第一本"), u("第二本")}));
    // Browsers insert a tbody between table and tr. If the parser did the same, the table/tr steps
    // in this test would match nothing.
    EXPECT_TRUE(doc.xpath(QStringLiteral("//tbody")).isEmpty());
}

TEST(HtmlDocument, AttributesAndEntitiesBecomeText) {
    const HtmlDocument doc = HtmlDocument::parse(u(kGridPage));
    EXPECT_EQ(doc.xpath(QStringLiteral("//table/tr/td/a/@href")),
              (QStringList{QStringLiteral("/book/1/"), QStringLiteral("/book/2/")}));
    // The first row's second cell has no end tag, so its text must stop where the next td begins.
    // The entity becomes U+00A0, not an ordinary space.
    EXPECT_EQ(doc.xpath(QStringLiteral("//table/tr/td[@class='odd'][2]/text()")),
              (QStringList{u("作者") + QChar(0x00A0) + u("甲"), u("乙")}));
    EXPECT_EQ(doc.xpathFirst(QStringLiteral("//div[@id='pagelink']/a[@class='last']/@href")),
              QStringLiteral("/s.php?page=7"));
    // No match is nullopt, which keeps it apart from an attribute that is present but empty.
    EXPECT_EQ(doc.xpathFirst(QStringLiteral("//div[@id='none']/a/@href")), std::nullopt);
}

TEST(HtmlDocument, ResultsComeInDocumentOrder) {
    const HtmlDocument doc = HtmlDocument::parse(
        QStringLiteral("<body><p>1</p><div><p>2</p><span>3</span></div><span>4</span><p>5</p>"));
    // A union names the later element first; the result must still follow the page.
    EXPECT_EQ(doc.xpath(QStringLiteral("//span/text() | //p/text()")),
              (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                           QStringLiteral("4"), QStringLiteral("5")}));
    // An expression that yields a number or a string gives a list of one. The count is written as
    // "3", without a decimal point.
    EXPECT_EQ(doc.xpath(QStringLiteral("count(//p)")), QStringList{QStringLiteral("3")});
    // The string value joins all text below the first div, so "2" and "3" become "23".
    EXPECT_EQ(doc.xpath(QStringLiteral("string(//div)")), QStringList{QStringLiteral("23")});
}

TEST(HtmlDocument, ByteOrderMarkAndDeclaredCharsetDoNotDisturbParsing) {
    // The text is already decoded, so the gbk declaration must not be applied to it again, and the
    // leading mark must not count as content of the page.
    const QString withBom = QChar(0xFEFF) + u("<html><head><meta charset='gbk'></head>"
                                              "<body><p class='t'>中文</p></body></html>");
    const HtmlDocument doc = HtmlDocument::parse(withBom);
    EXPECT_EQ(doc.xpath(QStringLiteral("/html/body/p[@class='t']/text()")), QStringList{u("中文")});

    const QByteArray bytes = QByteArray("\xef\xbb\xbf") + u("<div id='x'>甲</div>").toUtf8();
    EXPECT_EQ(HtmlDocument::parse(decodeText(bytes, QStringLiteral("utf-8")))
                  .xpath(QStringLiteral("//div[@id='x']/text()")),
              QStringList{u("甲")});
}

TEST(HtmlDocument, EmptyTextGivesAnEmptyDocument) {
    // Whitespace and a lone byte order mark count as no content. A query on such a document gives
    // an empty list rather than an error.
    for (const QString& text : {QString(), QStringLiteral("   \n"), QString(QChar(0xFEFF))}) {
        const HtmlDocument doc = HtmlDocument::parse(text);
        EXPECT_TRUE(doc.isEmpty());
        EXPECT_TRUE(doc.xpath(QStringLiteral("//a/@href")).isEmpty());
    }
    // Words without any tag are content all the same.
    EXPECT_FALSE(HtmlDocument::parse(QStringLiteral("just words")).isEmpty());
}

// A page given as its UTF-8 bytes is the page given as text.
TEST(HtmlDocument, BytesAndTextMakeTheSameTree) {
    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray page = u("<html><body><p>甲</p><p> 乙\u00A0</p></body></html>").toUtf8();
    // QString::fromUtf8 drops one leading byte order mark, so the pages with two marks show
    // whether the second is handled alike on both paths. The others mix marks with the kinds of
    // whitespace that may stand before or instead of a page.
    const QList<QByteArray> pages = {QByteArray(),
                                     QByteArray(" \t\v\f\r\n"),
                                     bom,
                                     bom + bom + "\n",
                                     page,
                                     bom + page,
                                     bom + bom + page,
                                     " " + bom + page,
                                     "just words",
                                     bom + "\x0B"};
    for (const QByteArray& bytes : pages) {
        const HtmlDocument fromBytes = HtmlDocument::parseUtf8(bytes);
        const HtmlDocument fromText = HtmlDocument::parse(QString::fromUtf8(bytes));
        // Shown as hex on failure, because marks and control characters would not be visible.
        EXPECT_EQ(fromBytes.isEmpty(), fromText.isEmpty()) << bytes.toHex().constData();
        EXPECT_EQ(fromBytes.xpath(QStringLiteral("//text()")),
                  fromText.xpath(QStringLiteral("//text()")))
            << bytes.toHex().constData();
    }
}

TEST(HtmlDocument, InvalidExpressionThrows) {
    const HtmlDocument doc = HtmlDocument::parse(u(kGridPage));
    // foo(//a) is well formed but calls a function that XPath does not have, so it fails for
    // another reason than the broken syntax of the others.
    for (const char* expression : {"//a[", "//a/@", "///", "//a[@href='x']]", "foo(//a)"}) {
        EXPECT_THROW(doc.xpath(QString::fromLatin1(expression)), XPathError) << expression;
        EXPECT_THROW(doc.xpathFirst(QString::fromLatin1(expression)), XPathError) << expression;
    }
    // An empty document still checks the expression, so a faulty rule is not mistaken for a page
    // without matches.
    EXPECT_THROW(HtmlDocument::parse(QString()).xpath(QStringLiteral("//a[")), XPathError);
}

// A rule that would visit every node for every node for every node ends on its budget, every
// sound rule over the largest chapter index stays inside it, and the page's context keeps working
// after a stopped evaluation.
TEST(HtmlDocument, ARunawayExpressionEndsOnItsBudget) {
    QString index = QStringLiteral("<html><body><div id='list'><dl><dt>正文</dt>");
    for (int i = 1; i <= 20000; ++i)
        index += QStringLiteral("<dd><a href='/b/%1.html'>第%1章</a></dd>").arg(i);
    index += QStringLiteral("</dl></div></body></html>");
    const HtmlDocument doc = HtmlDocument::parse(index);

    // The page has about 40,000 elements, so three nested passes over all of them would take some
    // 64 trillion visits. The second rule nests over 20,000 entries only, which still makes 8
    // trillion.
    const QString runaways[] = {
        QStringLiteral("//*[count(//*[count(//*)>0])>0]"),
        QStringLiteral("//dd[count(//a[count(//a) > 1]) > 1]"),
    };
    for (const QString& runaway : runaways) {
        EXPECT_THROW(doc.xpath(runaway + QStringLiteral("/text()")), XPathBudgetExceeded)
            << runaway.toStdString();
        // paragraphs() evaluates the expression by its own call and must keep to a budget too.
        EXPECT_THROW(doc.paragraphs(runaway), XPathBudgetExceeded) << runaway.toStdString();
    }
    const QString sound[] = {
        QStringLiteral("//div[@id='list']/dl/dd/a/@href"),
        QStringLiteral("//*[@id='list']//dl//a[contains(normalize-space(.), '章')]/@href"),
        QStringLiteral("//dl/dt[1]/following-sibling::dd/a/text()"),
    };
    // These run on the document whose evaluations were just stopped, so an error or a spent budget
    // left behind would show here.
    for (const QString& expression : sound)
        EXPECT_EQ(doc.xpath(expression).size(), 20000) << expression.toStdString();
    // Not a budget fault, but one all the same.
    EXPECT_THROW(
        try { doc.xpath(QStringLiteral("//a[")); } catch (const XPathBudgetExceeded&){},
        XPathError);
}

// Every site's check and every host of an update runs its crawl on a thread of its own that ends
// with the crawl: the same expressions evaluated on many threads at once, and threads that come
// and go, must neither mix up their results nor leave the heap damaged behind them.
TEST(HtmlDocument, ThreadsThatComeAndGoEvaluateSideBySide) {
    constexpr int kRounds = 12;
    constexpr int kThreads = 8;
    const QString shared = QStringLiteral("//table[@class='grid']/tr/td[@class='odd'][1]/a/text()");
    for (int round = 0; round < kRounds; ++round) {
        std::latch start(kThreads);
        std::vector<QStringList> found(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                const HtmlDocument doc = HtmlDocument::parse(u(kGridPage));
                // An expression of this thread alone, then the shared one by every thread at the
                // same moment.
                const QString own = QStringLiteral("count(//td[position() <= %1])").arg(t + 1);
                QStringList seen = doc.xpath(own);
                start.arrive_and_wait();
                for (int i = 0; i < 20; ++i)
                    seen += doc.xpath(shared);
                found[static_cast<std::size_t>(t)] = seen;
            });
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t) {
            const QStringList& seen = found[static_cast<std::size_t>(t)];
            ASSERT_EQ(seen.size(), 41) << "round " << round << ", thread " << t;
            // Both rows have at least t + 1 cells, up to the three of the first and two of the
            // second.
            EXPECT_EQ(seen.front(), QString::number(std::min(t + 1, 3) + std::min(t + 1, 2)));
            for (int i = 1; i < seen.size(); i += 2)
                EXPECT_EQ(seen.mid(i, 2), (QStringList{u("第一本"), u("第二本")}));
        }
    }
}

TEST(HtmlDocument, MovedDocumentKeepsItsTree) {
    HtmlDocument first = HtmlDocument::parse(QStringLiteral("<p>a</p>"));
    HtmlDocument second = std::move(first);
    EXPECT_EQ(second.xpath(QStringLiteral("//p/text()")), QStringList{QStringLiteral("a")});
    // A moved-from document can be given a new tree by assignment.
    first = HtmlDocument::parse(QStringLiteral("<p>b</p>"));
    EXPECT_EQ(first.xpath(QStringLiteral("//p/text()")), QStringList{QStringLiteral("b")});
}

}  // namespace
}  // namespace tomeloom

namespace tomeloom {
namespace {

// libxml2 stops a text node at 10 MB unless told otherwise, and says nothing about it.
TEST(HtmlDocument, TextNodesOverTenMegabytesStayWhole) {
    const QString paragraph = QString(4'000'000, QChar(0x5B57));  // 12 MB as UTF-8
    const HtmlDocument doc =
        HtmlDocument::parse(QStringLiteral("<html><body><div id='content'>") + paragraph +
                            QStringLiteral("</div></body></html>"));
    const QStringList nodes = doc.xpath(QStringLiteral("//div[@id='content']/text()"));
    // One node, so the text was not split into several pieces either.
    ASSERT_EQ(nodes.size(), 1);
    // Text cut at 10 MB would have only about 3.3 million of the 4 million characters.
    EXPECT_EQ(nodes.first().size(), paragraph.size());
}

// The text of a chapter as a reader sees it: a line per paragraph or <br>, inline markup joined
// into its line, and nothing of what is not text.
TEST(HtmlDocument, ParagraphsAreTheLinesAReaderReads) {
    const HtmlDocument doc = HtmlDocument::parse(
        u("<html><body><div id='c'>\n\u3000\u3000甲<br>\n乙&nbsp;<p>丙<b>丁</b></p>"
          "<span style='display: none'>藏</span><script>var x = 1;</script><style>p{}</style>"
          "<div class='read-nav'>上一章</div><a href='/2.html'>下一章</a>\n戊<p> </p></div>"
          "<div id='c'>短</div></body></html>"));
    const std::vector<QStringList> found = doc.paragraphs(QStringLiteral("//*[@id='c']"));
    // One list for each matched element, in page order; the repeated id is matched twice.
    ASSERT_EQ(found.size(), 2u);
    // The ideographic indent and the no-break space stay, while the newlines of the source go. The
    // br and the p each end a line, and b does not. The hidden span, script, style, navigation
    // block and link add no text, and the p holding one space adds no line.
    EXPECT_EQ(found[0], (QStringList{u("\u3000\u3000甲"), u("乙\u00A0"), u("丙丁"), u("戊")}));
    EXPECT_EQ(found[1], QStringList{u("短")});
    EXPECT_THROW(doc.paragraphs(QStringLiteral("//*[")), XPathError);
}

TEST(HtmlDocument, LinksKnowTheHeadingTheyStandUnder) {
    const HtmlDocument doc = HtmlDocument::parse(
        u("<div id='list'><dl><dd><a href='0.html'>序</a></dd><dt>最新章节</dt>"
          "<a href='9.html'><dd>九</dd></a><dt> 正文 </dt><dd><a href='1.html'>一</a></dd>"
          "<dd><a>无址</a></dd></dl></div>"));
    const auto lists = doc.links(QStringLiteral("//*[@id='list']//dl"));
    ASSERT_EQ(lists.size(), 1u);
    // Four anchors stand in the list, but the one without an href is left out.
    ASSERT_EQ(lists[0].size(), 3u);
    // A link before the first dt has no heading, which is an empty string.
    EXPECT_EQ(lists[0][0].heading, QString());
    EXPECT_EQ(lists[0][1].href, QStringLiteral("9.html"));
    // The anchor here wraps the dd instead of standing in it, and its text is still found.
    EXPECT_EQ(lists[0][1].text, u("九"));
    EXPECT_EQ(lists[0][1].heading, u("最新章节"));
    // The spaces around the heading in the page are trimmed.
    EXPECT_EQ(lists[0][2].heading, u("正文"));
}

}  // namespace
}  // namespace tomeloom
