// The book's details as index pages give them: og: meta tags in the forms the sites write them
// in (these fixtures are written in that form, not copied from a site), and the site rule's own
// expressions where a site writes none.
#include "crawler/book_details.h"

#include <gtest/gtest.h>

#include "web/html_document.h"

using namespace tomeloom;

namespace {

// Parses the page once and answers each expression from it, ignoring the lambda's first argument.
// The lambda holds the page by reference, which is fine as it is used only during the call. The
// address is the base for relative cover links.
IndexDetails readPage(const QString& html, const ChapterRule& rule = ChapterRule{},
                      const QString& url = QStringLiteral("https://www.example.com/book/12/")) {
    const HtmlDocument page = HtmlDocument::parse(html);
    return readIndexDetails([&](const QString&, const QString& xpath) { return page.xpath(xpath); },
                            rule, url);
}

// Puts both parts in as they are, without escaping, so a case decides for itself which entities
// and raw tags the parser sees.
QString page(const QString& head, const QString& body = QString()) {
    return QStringLiteral("<html><head><meta charset=\"utf-8\"/>") + head +
           QStringLiteral("</head><body>") + body + QStringLiteral("</body></html>");
}

}  // namespace

TEST(BookDetails, ReadsTheOgBlockInEachFormTheSitesWriteIt) {
    const struct {
        const char* what;
        QString head;
        // Filled by position: author, category, status, description, update time, latest chapter.
        // A std::nullopt means that the page gave no value, which is not the same as an empty
        // text.
        store::BookDetails expected;
        QString cover;
    } cases[] = {
        {"property= first, plain values",
         QStringLiteral(
             "<meta property=\"og:type\" content=\"novel\"/>"
             "<meta property=\"og:title\" content=\"大道\"/>"
             "<meta property=\"og:description\" content=\"第一行。\"/>"
             "<meta property=\"og:image\" content=\"https://img.example.com/12/cover.jpg\"/>"
             "<meta property=\"og:novel:category\" content=\"玄幻小说\"/>"
             "<meta property=\"og:novel:author\" content=\"我吃西红柿\"/>"
             "<meta property=\"og:novel:book_name\" content=\"大道\"/>"
             "<meta property=\"og:novel:read_url\" content=\"https://www.example.com/book/12/\"/>"
             "<meta property=\"og:novel:status\" content=\"完结\"/>"
             "<meta property=\"og:novel:update_time\" content=\"2026-12-30 08:15:02\"/>"
             "<meta property=\"og:novel:latest_chapter_name\" content=\"第40章 归途\"/>"
             "<meta property=\"og:novel:latest_chapter_url\" content=\"/book/12/40.html\"/>"),
         {QStringLiteral("我吃西红柿"), QStringLiteral("玄幻小说"), QStringLiteral("完结"),
          QStringLiteral("第一行。"), QStringLiteral("2026-12-30 08:15:02"),
          QStringLiteral("第40章 归途")},
         QStringLiteral("https://img.example.com/12/cover.jpg")},
        {"content= before property=, name= for property=, a label before the author",
         QStringLiteral("<meta content=\"作者：辰东\" property=\"og:novel:author\">"
                        "<meta name=\"og:novel:category\" content=\" 仙侠修真 \">"
                        "<meta content=\"连载\" name=\"og:novel:status\">"
                        "<meta name=\"og:image\" content=\"/files/article/image/12/12s.jpg\">"),
         {QStringLiteral("辰东"), QStringLiteral("仙侠修真"), QStringLiteral("连载"), std::nullopt,
          std::nullopt, std::nullopt},
         QStringLiteral("https://www.example.com/files/article/image/12/12s.jpg")},
        {"a blurb of several lines: indents, entities, <br> raw and escaped, escaped twice",
         QStringLiteral(
             "<meta property=\"og:description\" content=\"&nbsp;&nbsp;&nbsp;&nbsp;少年离家。"
             "&lt;br&gt;&lt;br&gt;\n　　遇见&ldquo;师父&rdquo;&amp;师娘。<br />\r\n"
             "&amp;nbsp;&amp;nbsp;第三行：&amp;lt;完&amp;gt;<p>四</p>\"/>"
             "<meta property=\"og:novel:author\" content=\"作者:  唐家三少 \"/>"),
         {QStringLiteral("唐家三少"), std::nullopt, std::nullopt,
          QStringLiteral("少年离家。\n遇见“师父”&师娘。\n第三行：<完>\n四"), std::nullopt,
          std::nullopt},
         QString()},
        {"a cover that is no web address, empty tags",
         QStringLiteral("<meta property=\"og:image\" content=\"javascript:alert(1)\"/>"
                        "<meta property=\"og:novel:author\" content=\"\"/>"
                        "<meta property=\"og:novel:status\" content=\"  \"/>"),
         {},
         QString()},
        {"no og: block at all",
         QStringLiteral("<meta name=\"keywords\" content=\"大道\"/>"),
         {},
         QString()},
    };
    for (const auto& c : cases) {
        // With the default rule the values come from the tags. A tag that is empty or holds only
        // spaces must count as missing, as in the case with the empty author.
        const IndexDetails found = readPage(page(c.head));
        EXPECT_EQ(found.details.author, c.expected.author) << c.what;
        EXPECT_EQ(found.details.category, c.expected.category) << c.what;
        EXPECT_EQ(found.details.status, c.expected.status) << c.what;
        // In the blurb of several lines the indents go, whether no-break or ideographic spaces,
        // and a run of breaks and line ends becomes one line feed. Text escaped twice is decoded
        // twice: &amp;lt; becomes &lt; and then <.
        EXPECT_EQ(found.details.description, c.expected.description) << c.what;
        EXPECT_EQ(found.details.updateTime, c.expected.updateTime) << c.what;
        EXPECT_EQ(found.details.latestChapter, c.expected.latestChapter) << c.what;
        EXPECT_EQ(found.coverUrl, c.cover) << c.what;
    }
}

// A site without the tags names its own expressions; where they find something they win over
// the tags, where they find nothing the tags still count.
TEST(BookDetails, TheSiteRulesExpressionsWinWhereTheyFindSomething) {
    ChapterRule rule;
    rule.s_author_xpath = QStringLiteral("//div[@id='info']/p[1]/text()");
    // The page below has no paragraph of class sort, so this expression finds nothing and the
    // category has to come from the tag.
    rule.s_category_xpath = QStringLiteral("//div[@id='info']/p[@class='sort']/text()");
    rule.s_status_xpath = QStringLiteral("//div[@id='info']/p[2]/text()");
    // Matches each text node on its own, so both the paragraphs and the <br/> inside the second
    // one separate lines in the result.
    rule.s_description_xpath = QStringLiteral("//div[@id='intro']//text()");
    rule.s_cover_xpath = QStringLiteral("//div[@id='fmimg']/img/@src");
    // The author stands in the tag and in the body with different names, so the result shows which
    // of the two was taken.
    const QString html = page(
        QStringLiteral("<meta property=\"og:novel:author\" content=\"标签里的作者\"/>"
                       "<meta property=\"og:novel:category\" content=\"都市\"/>"),
        QStringLiteral("<div id=\"info\"><p>作&nbsp;&nbsp;者：耳根</p><p>完本</p></div>"
                       "<div id=\"intro\"><p>　　第一段。</p><p>第二段。<br/>第三段。</p></div>"
                       "<div id=\"fmimg\"><img src=\"../img/12.png\"/></div>"));
    const IndexDetails found = readPage(html, rule);
    // The label goes even with no-break spaces between its two characters.
    EXPECT_EQ(found.details.author, QStringLiteral("耳根"));
    EXPECT_EQ(found.details.category, QStringLiteral("都市"));
    EXPECT_EQ(found.details.status, QStringLiteral("完本"));
    EXPECT_EQ(found.details.description, QStringLiteral("第一段。\n第二段。\n第三段。"));
    // Resolved against /book/12/: the two dots climb to /book/, which gives /book/img/12.png.
    EXPECT_EQ(found.coverUrl, QStringLiteral("https://www.example.com/book/img/12.png"));
}

// The type comes from the content, so an error page sent in place of a picture gives an empty
// type.
TEST(BookDetails, AnImageIsKnownByItsFirstBytesAlone) {
    const struct {
        // Samples with zero bytes are built with a length or from a literal of known size, because
        // a plain C string would end at the first zero. RIFF alone does not decide: the WAVE
        // sample starts the same way and differs from WebP only from the ninth byte. Four bytes of
        // the PNG signature are too few, as it has eight.
        QByteArray bytes;
        QString type;
    } cases[] = {
        {QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), QStringLiteral("image/jpeg")},
        {QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), QStringLiteral("image/png")},
        {QByteArrayLiteral("GIF89a\x01\x00\x01\x00"), QStringLiteral("image/gif")},
        {QByteArrayLiteral("GIF87a\x01\x00"), QStringLiteral("image/gif")},
        {QByteArray("RIFF\x24\0\0\0WEBPVP8 ", 16), QStringLiteral("image/webp")},
        // What servers send as image/jpeg when there is no image.
        {QByteArrayLiteral("<!DOCTYPE html><html><body>404</body></html>"), QString()},
        {QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16), QString()},
        {QByteArray("\x89PNG", 4), QString()},
        {QByteArray(), QString()},
    };
    // A failure prints the bytes in hex, since most of them are not readable text.
    for (const auto& c : cases)
        EXPECT_EQ(imageMediaType(c.bytes), c.type) << c.bytes.toHex().toStdString();
}
