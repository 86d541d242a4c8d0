// The catalogue's expressions run on pages of each site's shape, served by the fake sites: what
// they extract must be exactly the hits, chapter links, titles and texts those pages show.
#include "catalogue/novel_source_data.h"
#include "crawler/novel_spider.h"
#include "tests/fakesite/fake_site.h"
#include "tests/testing/http_fetch.h"
#include "web/html_document.h"
#include "web/text_codec.h"

#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QUrl>

namespace tomeloom {
namespace {

std::string str(const QString& s) {
    return s.toStdString();
}

// Gives the pattern's first group from the first match. A value that does not match records a
// failure, yet the test goes on with an empty string. The Unicode option lets \w take Chinese
// characters as well as ASCII ones.
QString capture(const QString& pattern, const QString& value) {
    const QRegularExpression re(pattern, QRegularExpression::UseUnicodePropertiesOption);
    const auto m = re.match(value);
    EXPECT_TRUE(m.hasMatch()) << str(pattern) << " on " << str(value);
    return m.captured(1);
}

// One value per hit for an optional column. A site without an expression for the column gets
// `count` cells of "--", so the list stays as long as the names and can be read by the same index.
// Otherwise the raw values come back, each cut down by `dispose` when there is one.
QStringList cleaned(const HtmlDocument& doc, const QString& xpath, const QString& dispose,
                    int count) {
    if (xpath.isEmpty()) {
        QStringList dashes;
        for (int i = 0; i < count; ++i)
            dashes << QStringLiteral("--");
        return dashes;
    }
    QStringList out = doc.xpath(xpath);
    if (!dispose.isEmpty())
        for (QString& v : out)
            v = capture(dispose, v);
    return out;
}

// The keyword is turned into the site's bytes first and percent-encoded after, so the same word
// gives different pairs for gbk and utf-8. In utf-8 "变" becomes %E5%8F%98, and the blank in the
// test's keyword becomes %20.
QByteArray formPair(const SearchRule& r, const QString& keyword) {
    const QByteArray bytes =
        *encodeText(keyword, r.isByte ? QStringLiteral("gbk") : QStringLiteral("utf-8"));
    return r.re_field.toLatin1() + '=' + bytes.toPercentEncoding();
}

HtmlDocument fetchPage(const QString& url, const QString& coding, const QByteArray& form = {}) {
    HttpRequest request;
    request.url = url;
    // Null, not empty, is what marks a request without a form: a form that is empty but not null
    // would still be posted.
    if (!form.isNull()) {
        request.method = HttpRequest::Method::Post;
        request.formBody = form;
    }
    const HttpResponse response = httpFetch(request);
    EXPECT_TRUE(response.ok()) << str(url) << ": " << str(response.error);
    EXPECT_EQ(response.status, 200) << str(url);
    return HtmlDocument::parse(decodeText(response.body, coding));
}

// Each test runs once per site key. All of them share one fake site, so a book added by one case
// is still there for the next.
class CataloguePages : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        site = new fakesite::FakeSite();
        // The last-page check below expects this same number, as "4".
        site->setResultPages(4);
        site->start();
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }
    static fakesite::FakeSite* site;
};
fakesite::FakeSite* CataloguePages::site = nullptr;

TEST_P(CataloguePages, SearchExpressionsExtractTheHits) {
    const QString key = QString::fromUtf8(GetParam());
    const SearchRule r = site->searchRule(key);
    const QString keyword = QStringLiteral("星辰 变");
    // The first {} takes the form pair by position, then every {} left takes page 1:
    // "/search.php?{}&p={}" becomes "/search.php?q=...&p=1". The pair is percent-encoded, so it
    // cannot bring in a {} of its own.
    HtmlDocument doc = r.re_method == QStringLiteral("get")
                           ? fetchPage(QString(r.re_url)
                                           .replace(r.re_url.indexOf(QStringLiteral("{}")), 2,
                                                    QString::fromLatin1(formPair(r, keyword)))
                                           .replace(QStringLiteral("{}"), QStringLiteral("1")),
                                       r.html_coding)
                           : fetchPage(r.re_url, r.html_coding, formPair(r, keyword));
    QStringList names = doc.xpath(r.novel_list_name_xpath);
    QStringList urls = doc.xpath(r.novel_list_url_xpath);
    const int n = static_cast<int>(names.size());
    const QStringList authors = cleaned(doc, r.novel_author_xpath, r.dispose_author, n);
    const QStringList latest =
        cleaned(doc, r.novel_latestChapter_xpath, r.dispose_latestChapter, n);
    const QStringList times = cleaned(doc, r.novel_updateTime_xpath, r.dispose_updateTime, n);
    if (!r.dispose_name.isEmpty())
        for (QString& v : names)
            v = capture(r.dispose_name, v);
    if (!r.dispose_url.isEmpty())
        for (QString& v : urls)
            v = capture(r.dispose_url, v);
    // Runs after the capture above, since base and suffix go around the captured part:
    // "/book/12345.html" cut to "12345", with a base ending in "/xstxt/" and the suffix "/", ends
    // in "/xstxt/12345/". Without a base the link stands as extracted.
    if (!r.base_url.isEmpty())
        for (QString& v : urls)
            v = r.base_url + v + r.other_str;

    const auto expected = site->expectedHits(key, keyword);
    ASSERT_EQ(expected.size(), 3u);
    // Stops here on a wrong length, because the loop below indexes all five lists by hit number.
    for (const QStringList* list :
         std::initializer_list<const QStringList*>{&names, &urls, &authors, &latest, &times}) {
        ASSERT_EQ(list->size(), 3) << str(list->join(QLatin1Char('|')));
    }
    for (int i = 0; i < 3; ++i) {
        const fakesite::Hit got = {names[i], urls[i], authors[i], latest[i], times[i]};
        for (int f = 0; f < 5; ++f)
            EXPECT_EQ(str(got[f]), str(expected[i][f])) << "hit " << i << " field " << f;
    }

    // The last-page link of the paging sites tells the page count.
    if (!r.isPaging.empty()) {
        const QStringList last = doc.xpath(r.isPaging.page_xpath);
        ASSERT_FALSE(last.isEmpty());
        EXPECT_EQ(str(capture(r.isPaging.code_reg, last.front())), "4");
    }
}

TEST_P(CataloguePages, ChapterExpressionsFindLinksTitlesAndTexts) {
    const QString key = QString::fromUtf8(GetParam());
    const ChapterRule c = site->chapterRule(key);
    const fakesite::Book book = site->addBook(key, QStringLiteral("规则之书"), 6);
    const QString index = site->indexUrl(book);
    const bool gbk = key == QStringLiteral("全本小说网");
    const QString coding = gbk ? QStringLiteral("gbk") : QStringLiteral("utf-8");

    const QStringList links = fetchPage(index, coding).xpath(c.s_url_xpath);
    ASSERT_EQ(links.size(), 6) << str(links.join(QLatin1Char(' ')));
    for (int n = 1; n <= 6; ++n) {
        // A link is joined either to the index address or to the site's fixed base, with
        // s_other_str in between. Chapters count from 1 and the links from 0, so the links must
        // come in chapter order.
        const QString url = (c.s_self_url ? index : c.s_base_url) + c.s_other_str + links[n - 1];
        EXPECT_EQ(str(url), str(site->chapterUrl(book, n)));
        const HtmlDocument page = fetchPage(url, coding);
        EXPECT_EQ(str(page.xpathFirst(c.s_chapter_name_xpath).value_or(QStringLiteral("(none)"))),
                  str(site->chapterTitle(book, n)));
        const QStringList nodes = page.xpath(c.s_chapter_content_xpath);
        const QString text = NovelSpider::cleanChapterText(nodes, c.s_replace);
        EXPECT_EQ(str(text), str(site->expectedChapterText(book, n))) << "chapter " << n;
        EXPECT_FALSE(text.isEmpty());
        // The first paragraph's indent is trimmed away, the later ones keep theirs.
        EXPECT_NE(text.front(), QChar(0x3000));
        EXPECT_TRUE(text.contains(QStringLiteral("\n\u3000\u3000")));
    }
}

// These strings are looked up as table keys, so they must match the catalogue's spelling exactly.
INSTANTIATE_TEST_SUITE_P(EverySite, CataloguePages,
                         ::testing::Values("棉花糖", "笔趣阁_la", "求书网", "顶点小说",
                                           "笔趣阁_biz", "全本小说网"));

}  // namespace
}  // namespace tomeloom
