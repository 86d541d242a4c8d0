// Page shapes of the six sites, with the quirks real pages show: a byte-order mark, a missing
// <head> start tag, single-quoted attributes, the echoed keyword in another encoding, a block of
// latest chapters before the chapter list, absolute and site-relative links.
#include "tests/fakesite/site_pages.h"

#include <zlib.h>

#include <QRegularExpression>
#include <QTextCodec>

namespace fakesite {
namespace {

// Every literal that passes through here is read as UTF-8, whatever the locale, so Chinese text
// compares equal to keys held as QString.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

// A key's position is the numeric value of its Site: siteFromKey casts the index to Site and
// siteKey indexes with the cast value. Reordering this table or the enum alone would give sites
// each other's keys.
const char* const kKeys[] = {"棉花糖",   "笔趣阁_la",  "求书网",
                             "顶点小说", "笔趣阁_biz", "全本小说网"};

// Text for an HTML page: markup characters escaped, no-break spaces written as the entity the
// sites use.
QString esc(const QString& text) {
    // One pass over the source text, so the ampersands written for entities are not escaped again.
    // Text that already holds entities is escaped once more: "&lt;" becomes "&amp;lt;". Callers
    // therefore pass raw text and escape it exactly once.
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '&':
                out += QStringLiteral("&amp;");
                break;
            case '<':
                out += QStringLiteral("&lt;");
                break;
            case '>':
                out += QStringLiteral("&gt;");
                break;
            case '"':
                out += QStringLiteral("&quot;");
                break;
            // Needed as well as the double quote because the Qiushu templates put attribute values
            // in single quotes, and an apostrophe in a value would end the attribute.
            case '\'':
                out += QStringLiteral("&#39;");
                break;
            case 0x00A0:
                out += QStringLiteral("&nbsp;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Turns finished HTML text into the bytes the site sends. It runs after all text is assembled, so
// that one rule covers titles, lists and chapter text alike.
QByteArray encodePage(Site site, const QString& html) {
    if (siteIsGbk(site)) {
        QTextCodec* gbk = QTextCodec::codecForName("GBK");
        QByteArray out;
        // Going character by character lets one that GBK lacks fall back to a decimal character
        // reference instead of being lost: U+AC00 is written as "&#44032;". ASCII skips the codec,
        // which leaves the markup as it is.
        for (const QChar c : html) {
            if (c.unicode() < 0x80)
                out += static_cast<char>(c.unicode());
            else if (gbk->canEncode(c))
                out += gbk->fromUnicode(QString(c));
            else
                out += QStringLiteral("&#%1;").arg(c.unicode()).toLatin1();
        }
        return out;
    }
    QByteArray out = html.toUtf8();
    // The mark goes in front of the encoded bytes, before the doctype, on each page of this site
    // that passes through here: search, index and chapter.
    if (site == Site::BiqugeBiz)
        out.prepend("\xEF\xBB\xBF");
    return out;
}

// Takes the title unescaped and escapes it itself. The declared charset comes from siteIsGbk, the
// same test encodePage uses, so declaration and bytes agree. The tags opened here are closed by
// kTail, and indexPage looks for the "</head>" written here to insert the og: block.
QString head(Site site, const QString& title) {
    const QString charset = siteIsGbk(site) ? QStringLiteral("gbk") : QStringLiteral("utf-8");
    return QStringLiteral(
               "<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv=\"Content-Type\" "
               "content=\"text/html; charset=") +
           charset + QStringLiteral("\" />\n<title>") + esc(title) +
           QStringLiteral("</title>\n<script src=\"/js/common.js\"></script>\n</head>\n<body>\n");
}

// Closes the body and html elements. The chapter pages that write their own opening instead of
// calling head() end with it too.
const QString kTail = QStringLiteral("\n<div class=\"footer\">Copyright</div>\n</body>\n</html>\n");

// The query string of a further result page, with the keyword encoded as the site expects.
QString pageLink(Site site, const QByteArray& rawKeyword, int page) {
    // The bytes of the keyword are percent-encoded, not its text, so the link keeps the charset
    // the keyword arrived in: the bytes D0 FE become "%D0%FE".
    const QString encoded = QString::fromLatin1(rawKeyword.toPercentEncoding());
    if (site == Site::BiqugeBiz)
        return QStringLiteral("/search.php?q=%1&p=%2").arg(encoded).arg(page);
    return QStringLiteral("/modules/article/search.php?searchtype=articlename&searchkey=%1&page=%2")
        .arg(encoded)
        .arg(page);
}

// Chapters count from 1, so the number of chapters is also the number of the newest one.
QString latestOf(const BookInfo& b) {
    return chapterTitle(b, b.chapters);
}

// Builds only what stands between head() and kTail. `keyword` is the decoded text for display,
// `rawKeyword` the bytes for page links, and `origin` matters only to hitHref. The rows fill their
// markers with the many-argument arg(), which works in one pass, so a book name containing "%1" is
// not taken for a marker.
QString searchBody(Site site, const QString& keyword, const QByteArray& rawKeyword, int page,
                   int lastPage, const std::vector<BookInfo>& hits, const QString& origin) {
    QString h;
    switch (site) {
        case Site::Mianhuatang:
            h += QStringLiteral(
                "<table class=\"grid\">\n<tr><th>书名</th><th>作者</th><th>最新章节"
                "</th><th>更新</th></tr>\n");
            for (const BookInfo& b : hits)
                h += QStringLiteral(
                         "<tr><td class=\"even\"><a href=\"%1\">%2</a></td><td "
                         "class=\"even\">%3</td><td class=\"odd\"><a href=\"%4\">%5</a>"
                         "</td><td class=\"odd\">%6</td></tr>\n")
                         .arg(esc(hitHref(b, origin)), esc(b.name), esc(b.author),
                              esc(chapterPath(b, b.chapters)), esc(latestOf(b)), updateTime(b));
            h += QStringLiteral("</table>\n");
            break;
        // "@RAW@" holds the place of the echoed keyword. GBK bytes cannot be put into this text
        // before it is encoded as UTF-8, so searchPage swaps them in afterwards.
        case Site::BiqugeLa:
            // The keyword comes back in the search box in the site's old encoding.
            h += QStringLiteral(
                "<form action=\"/ar.php\"><input name=\"keyWord\" value=\"@RAW@\" />"
                "</form>\n<div class=\"layout layout2 layout-co18\">\n<ul "
                "class=\"txt-list txt-list-row5\">\n<li><span class=\"s1\"><b>类别"
                "</b></span><span class=\"s2\"><b>书名</b></span><span class=\"s3\">"
                "<b>最新章节</b></span><span class=\"s4\"><b>作者</b></span><span "
                "class=\"s5\"><b>更新</b></span></li>\n");
            for (const BookInfo& b : hits)
                h += QStringLiteral(
                         "<li><span class=\"s1\">[玄幻]</span><span class=\"s2\"><a "
                         "href=\"%1\">%2</a></span><span class=\"s3\"><a href=\"%3\">%4"
                         "</a></span><span class=\"s4\">%5</span><span class=\"s5\">%6"
                         "</span></li>\n")
                         .arg(esc(hitHref(b, origin)), esc(b.name), esc(chapterPath(b, b.chapters)),
                              esc(latestOf(b)), esc(b.author), updateTime(b));
            // A second list with the same class as the results follows even when there are no
            // hits. Its book is a recommendation, so a reader that takes every txt-list would
            // report a hit that the search did not give.
            h += QStringLiteral(
                "</ul>\n<ul class=\"txt-list txt-list-row5\">\n<li><span class=\"s2\">"
                "<a href=\"/book/1/\">推荐：万古神帝</a></span><span class=\"s4\">"
                "飞天鱼</span></li>\n</ul>\n</div>\n");
            break;
        // The name stands inside 《》, and author and update time share one span, so a reader has to
        // cut both fields out of the surrounding text.
        case Site::Qiushu:
            h += QStringLiteral("<div class='section_lt1 box mt6'>\n<ul class='read_list'>\n");
            for (const BookInfo& b : hits)
                h += QStringLiteral(
                         "<li><dl><dd class='w1'><span class='t1'><a class='c1' href='%1'>"
                         "《%2》</a></span><span class='t2'>作者：%3 更新时间：%4</span>"
                         "<span class='t4'><div class='tl'><a class='c1' href='%5'>%6</a>"
                         "</div></span></dd></dl></li>\n")
                         .arg(esc(hitHref(b, origin)), esc(b.name), esc(b.author), updateTime(b),
                              esc(chapterPath(b, b.chapters)), esc(latestOf(b)));
            h += QStringLiteral("</ul>\n</div>\n");
            break;
        // The recommendation before the results shares the classes "recommend" and "hot_sale" with
        // them; only "mybook" and "hot_saleEm" mark real hits. Both lines of a hit have the class
        // "author", and the one labelled 更新 carries the latest chapter's title, not a time.
        case Site::Dingdian:
            h += QStringLiteral(
                "<div class=\"recommend\"><div class=\"hot_sale\"><a href=\"/book/2.html\">"
                "<p class=\"title\">热门推荐</p></a></div></div>\n<div class=\"recommend "
                "mybook\">\n");
            for (const BookInfo& b : hits)
                h +=
                    QStringLiteral(
                        "<div class=\"hot_sale hot_saleEm\"><a href=\"%1\"><p class=\"title\">"
                        "%2</p><p class=\"author\">作者：%3</p><p class=\"author\">更新：%4"
                        "</p></a></div>\n")
                        .arg(esc(hitHref(b, origin)), esc(b.name), esc(b.author), esc(latestOf(b)));
            h += QStringLiteral("</div>\n");
            break;
        // Marker %2 appears twice in the row, as the title attribute and as the visible name, and
        // one argument fills both.
        case Site::BiqugeBiz:
            h += QStringLiteral("<div class=\"result-list\">\n");
            for (const BookInfo& b : hits)
                h += QStringLiteral(
                         "<div class=\"result-item result-game-item\"><div "
                         "class=\"result-game-item-pic\">"
                         "<img src=\"/cover.jpg\" /></div><div "
                         "class=\"result-game-item-detail\"><h3 "
                         "class=\"result-item-title result-game-item-title\"><a "
                         "class=\"result-game-item-title-link\" href=\"%1\" "
                         "title=\"%2\"><span>%2</span>"
                         "</a></h3><p class=\"result-game-item-desc\">简介</p><div "
                         "class=\"result-game-item-info\"><p "
                         "class=\"result-game-item-info-tag\"><span "
                         "class=\"result-game-item-info-tag-title "
                         "preBold\">作者：</span><span>%3</span>"
                         "</p><p class=\"result-game-item-info-tag\"><span "
                         "class=\"result-game-item-info-"
                         "tag-title preBold\">类型：</span><span>玄幻</span></p><p "
                         "class=\"result-game-item-info-tag\"><span "
                         "class=\"result-game-item-info-tag-"
                         "title preBold\">最新章节：</span><span "
                         "class=\"result-game-item-info-tag-title\">"
                         "%4</span></p><p class=\"result-game-item-info-tag\"><span "
                         "class=\"result-game-"
                         "item-info-tag-title preBold\">更新时间：</span><a "
                         "class=\"result-game-item-info-"
                         "tag-item\" href=\"%5\">%6</a></p></div></div></div>\n")
                         .arg(esc(hitHref(b, origin)), esc(b.name), esc(b.author), esc(latestOf(b)),
                              esc(chapterPath(b, b.chapters)), updateTime(b));
            h += QStringLiteral("</div>\n");
            // Links are written for an empty result too when the page is past the first. The next
            // link is held at the last page: on page 1 of 3 the links go to 1, 2 and 3, on page 3
            // of 3 the next link points to page 3 again.
            if (!hits.empty() || page > 1)
                h += QStringLiteral(
                         "<div class=\"search-result-page\"><div class=\"search-result-page-"
                         "main\"><a href=\"%1\">首页</a><a href=\"%2\">下一页</a><a href=\"%3\">"
                         "末页</a></div></div>\n")
                         .arg(esc(pageLink(site, rawKeyword, 1)),
                              esc(pageLink(site, rawKeyword, qMin(page + 1, lastPage))),
                              esc(pageLink(site, rawKeyword, lastPage)));
            break;
        // The latest chapter comes before the author in this table, unlike in Mianhuatang's of the
        // same class, so the argument order differs as well.
        case Site::Quanben:
            h += QStringLiteral(
                "<table class=\"grid\" width=\"100%\" align=\"center\">\n<tr><th>文章名称"
                "</th><th>最新章节</th><th>作者</th><th>字数</th><th>更新</th><th>状态"
                "</th></tr>\n");
            for (const BookInfo& b : hits)
                h += QStringLiteral(
                         "<tr><td class=\"odd\"><a href=\"%1\">%2</a></td><td class=\"even\">"
                         "<a href=\"%3\" target=\"_blank\">%4</a></td><td class=\"odd\">%5"
                         "</td><td class=\"even\">1024K</td><td class=\"odd\">%6</td><td "
                         "class=\"even\">连载</td></tr>\n")
                         .arg(esc(hitHref(b, origin)), esc(b.name), esc(chapterPath(b, b.chapters)),
                              esc(latestOf(b)), esc(b.author), updateTime(b));
            h += QStringLiteral("</table>\n");
            // The two numbers are filled first, which leaves %3 and %4 for the links. The links
            // come last because their percent-encoded keyword could hold sequences that a later
            // arg() would take for markers.
            if (!hits.empty() || page > 1)
                h += QStringLiteral(
                         "<div class=\"pages\"><div id=\"pagelink\"><em id=\"pagestats\">"
                         "%1/%2</em><a href=\"%3\" class=\"first\">1</a><a href=\"%4\" "
                         "class=\"last\">%2</a></div></div>\n")
                         .arg(page)
                         .arg(lastPage)
                         .arg(esc(pageLink(site, rawKeyword, 1)),
                              esc(pageLink(site, rawKeyword, lastPage)));
            break;
    }
    // Added on each of the six sites after its empty table or list, whose frame is still written,
    // so an empty search differs from a broken page by this line.
    if (hits.empty())
        h += QStringLiteral("<div class=\"tips\">没有找到与“%1”相关的小说</div>\n")
                 .arg(esc(keyword));
    return h;
}

}  // namespace

// Gives other files the same escaping the pages use, since esc itself is local to this file.
QString escapeHtml(const QString& text) {
    return esc(text);
}

// The key must match exactly; an unknown or empty one gives no site. The bound 6 is the length of
// kKeys and has to change with it.
std::optional<Site> siteFromKey(const QString& key) {
    for (int i = 0; i < 6; ++i)
        if (key == u(kKeys[i]))
            return static_cast<Site>(i);
    return std::nullopt;
}

// The inverse of siteFromKey. The index is not checked, so the value must be one of the six
// enumerators.
QString siteKey(Site site) {
    return u(kKeys[static_cast<int>(site)]);
}
// Names the two sites for which searchBody writes links to further result pages; the two places
// have to stay in step.
bool sitePages(Site site) {
    return site == Site::BiqugeBiz || site == Site::Quanben;
}
// The one switch for a site's charset: encodePage, head and contentType all ask here. The GBK
// keyword that BiqugeLa echoes is separate, as that site's pages are otherwise UTF-8.
bool siteIsGbk(Site site) {
    return site == Site::Quanben;
}

// For the two sites with result pages the path has to equal the one written out in pageLink, or
// the links would lead away from the search.
QString searchPath(Site site) {
    switch (site) {
        case Site::BiqugeLa:
            return QStringLiteral("/ar.php");
        case Site::Dingdian:
            return QStringLiteral("/s.php");
        case Site::Quanben:
            return QStringLiteral("/modules/article/search.php");
        default:
            return QStringLiteral("/search.php");
    }
}

// parseBookPath derives its patterns from these paths by asking for id 0 and replacing the digit
// 0. A new form with another 0 in it needs its own pattern there, as BiqugeBiz has.
QString indexPath(const BookInfo& b) {
    switch (b.site) {
        case Site::BiqugeLa:
            return QStringLiteral("/book/%1/").arg(b.id);
        case Site::Qiushu:
            return QStringLiteral("/t/%1").arg(b.id);
        case Site::Dingdian:
            return QStringLiteral("/xstxt/%1/").arg(b.id);
        case Site::BiqugeBiz:
            return QStringLiteral("/0_%1/").arg(b.id);
        default:
            return QStringLiteral("/xiaoshuo/%1/").arg(b.id);
    }
}

// Qiushu's index path has no closing slash, so one is added: book 7, chapter 3 is
// "/t/7/1003.html". The file number is 1000 plus the chapter number, and parseBookPath takes the
// 1000 off again.
QString chapterPath(const BookInfo& b, int n) {
    QString base = indexPath(b);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + QStringLiteral("%1.html").arg(1000 + n);
}

// How the index page writes chapter link n.
QString chapterLink(const BookInfo& b, int n) {
    // Two sites write the file name alone and the rest the path from the root. On Mianhuatang,
    // chapter 3 of book 7 is "1003.html", which resolved against "/xiaoshuo/7/" gives the address
    // chapterPath builds.
    if (b.site == Site::Mianhuatang || b.site == Site::Qiushu)
        return QStringLiteral("%1.html").arg(1000 + n);
    return chapterPath(b, n);
}

// Only Mianhuatang gives absolute addresses; `origin` must come without a closing slash because
// indexPath begins with one. Dingdian's hits point to "/book/7.html", which is not the index page
// "/xstxt/7/" and which parseBookPath does not accept.
QString hitHref(const BookInfo& b, const QString& origin) {
    if (b.site == Site::Mianhuatang)
        return origin + indexPath(b);
    if (b.site == Site::Dingdian)
        return QStringLiteral("/book/%1.html").arg(b.id);
    return indexPath(b);
}

// The inverse of indexPath and chapterPath. An index page comes back as chapter 0, which no
// chapter page can give, since chapter numbers below 1 are refused.
std::optional<BookPath> parseBookPath(Site site, const QString& path) {
    BookInfo probe;
    probe.site = site;
    probe.id = 0;
    QString pattern = QRegularExpression::escape(indexPath(probe));
    // The 0 of the probe's id marks where the number goes: Dingdian's "/xstxt/0/" turns into a
    // pattern that captures the digits between the last two slashes.
    pattern.replace(QStringLiteral("0"), QStringLiteral("(\\d+)"));
    // The path of id 0 is "/0_0/" here, and the replacement would have made a number of the fixed
    // 0 too, adding a capture and shifting the groups read below.
    if (site == Site::BiqugeBiz)
        pattern = QStringLiteral("/0_(\\d+)/");
    const QRegularExpression index(QStringLiteral("^") + pattern + QStringLiteral("$"));
    if (const auto m = index.match(path); m.hasMatch())
        return BookPath{m.captured(1).toInt(), 0};
    QString base = pattern;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // Group 1 is the book, group 2 the file number and group 3 the optional part.
    // "/t/7/1003_2.html" gives book 7, chapter 3, part 2; without "_2" the part is 1.
    const QRegularExpression chapter(QStringLiteral("^") + base +
                                     QStringLiteral("(\\d+)(?:_(\\d+))?\\.html$"));
    if (const auto m = chapter.match(path); m.hasMatch()) {
        const int n = m.captured(2).toInt() - 1000;
        const int part = m.captured(3).isEmpty() ? 1 : m.captured(3).toInt();
        // "1000.html" would be chapter 0 and "_0" part 0; both are refused. A file number too
        // large for int reads as 0, becomes -1000 and is refused as well.
        if (n >= 1 && part >= 1)
            return BookPath{m.captured(1).toInt(), n, part};
    }
    return std::nullopt;
}

// Decides how much a client learns before it reads the page. Without a charset in the header it
// has to find the one declared in the HTML.
QString contentType(Site site, bool chapter) {
    if (siteIsGbk(site))  // the chapter pages only declare it inside the page
        return chapter ? QStringLiteral("text/html") : QStringLiteral("text/html; charset=gbk");
    // None of this site's pages gets a charset in the header, search and index pages included.
    if (site == Site::Mianhuatang)
        return QStringLiteral("text/html");
    return QStringLiteral("text/html; charset=utf-8");
}

QByteArray searchPage(Site site, const QString& keyword, const QByteArray& rawKeyword, int page,
                      int lastPage, const std::vector<BookInfo>& hits, const QString& origin) {
    const QString html = head(site, keyword + QStringLiteral("_搜索结果")) +
                         searchBody(site, keyword, rawKeyword, page, lastPage, hits, origin) +
                         kTail;
    // The page must be encoded before the echo goes in; the other way round, encodePage would
    // treat the GBK bytes as text and convert them.
    QByteArray bytes = encodePage(site, html);
    if (site == Site::BiqugeLa) {
        QByteArray echoed = QTextCodec::codecForName("GBK")->fromUnicode(keyword);
        // The escaping is done on GBK bytes, where esc cannot be used. It cannot split a
        // character, because the second byte of a GBK pair is 0x40 or higher, while the quote is
        // 0x22 and the less-than sign 0x3C.
        echoed.replace('"', "&quot;").replace('<', "&lt;");
        // The marker is plain ASCII, so it is still found unchanged after encoding. The result is
        // a UTF-8 page with a few GBK bytes in one attribute, which a strict decoder rejects.
        bytes.replace("@RAW@", echoed);
    }
    return bytes;
}

// The same on all six sites; ogBlock puts the origin in front.
QString coverPath(const BookInfo& b) {
    return QStringLiteral("/cover/%1.png").arg(b.id);
}

// This value, the status and the update time are what ogBlock writes into its tags, so a check
// against these functions follows any change made here.
QString ogCategory() {
    return QStringLiteral("玄幻小说");
}
QString ogStatus() {
    return QStringLiteral("连载");
}
QString ogUpdateTime() {
    return QStringLiteral("2026-12-30 08:15:02");
}
// The blurb as it reads once indents and breaks are gone and entities decoded. ogBlock holds its
// own marked-up copy, so a change belongs in both. The last line needs two rounds of decoding:
// "&amp;lt;" gives "&lt;" and then "<".
QString ogBlurbLines() {
    return QStringLiteral("少年离家，一路向西。\n风雪之中，他遇见了“师父”&师娘。\n第三行：<完>");
}

namespace {

// Writes length, type, data and checksum. `type` must point to at least four characters. The
// length counts the data alone: 13 bytes give 00 00 00 0D, and empty data still makes a chunk of
// 12 bytes.
void appendPngChunk(QByteArray& png, const char* type, const QByteArray& data) {
    const quint32 size = static_cast<quint32>(data.size());
    for (int shift : {24, 16, 8, 0})
        png += static_cast<char>((size >> shift) & 0xFF);
    // Type and data are joined because the checksum covers both, but not the length.
    QByteArray body = QByteArray(type, 4) + data;
    png += body;
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size()));
    for (int shift : {24, 16, 8, 0})
        png += static_cast<char>((crc >> shift) & 0xFF);
}

// The og: block as the sites write it in their heads (written in that form, not copied from a
// site): `content` before `property` on some tags, `name=` for `property=` on others, the
// blurb with ideographic indents, entities, a raw <br> and an escaped one, the author after a
// label, the cover at an absolute address.
QString ogBlock(const BookInfo& b, const QString& origin) {
    // The book's address and its cover are absolute, while the latest chapter's link further down
    // keeps the form chapterLink gives it, which on Mianhuatang is a bare file name.
    const QString index = origin + indexPath(b);
    // All nine markers are filled in one call, so a "%" followed by a digit in a name cannot shift
    // the others. The name fills both og:title and book_name.
    return QStringLiteral(
               "<meta property=\"og:type\" content=\"novel\"/>\n"
               "<meta property=\"og:title\" content=\"%1\"/>\n"
               "<meta property=\"og:description\" content=\"&nbsp;&nbsp;&nbsp;&nbsp;少年离家，"
               "一路向西。&lt;br&gt;\n"
               "　　风雪之中，他遇见了&ldquo;师父&rdquo;&amp;师娘。<br />\n"
               "第三行：&amp;lt;完&amp;gt;\"/>\n"
               "<meta content=\"%2\" property=\"og:image\"/>\n"
               "<meta name=\"og:novel:category\" content=\"%3\"/>\n"
               "<meta property=\"og:novel:author\" content=\"作者：%4\"/>\n"
               "<meta property=\"og:novel:book_name\" content=\"%1\"/>\n"
               "<meta property=\"og:novel:read_url\" content=\"%5\"/>\n"
               "<meta property=\"og:novel:status\" content=\"%6\"/>\n"
               "<meta property=\"og:novel:update_time\" content=\"%7\"/>\n"
               "<meta content=\"%8\" property=\"og:novel:latest_chapter_name\"/>\n"
               "<meta property=\"og:novel:latest_chapter_url\" content=\"%9\"/>\n")
        .arg(esc(b.name), origin + coverPath(b), ogCategory(), esc(b.author), index, ogStatus(),
             ogUpdateTime(), esc(chapterTitle(b, b.chapters)), chapterLink(b, b.chapters));
}

}  // namespace

// Draws a small picture from the id alone, so the same book gets the same pixels on each request.
// A row is one filter byte and 48 times 3 colour bytes, 145 in all, and 64 rows make 9280 bytes.
QByteArray coverImage(const BookInfo& b) {
    constexpr int kWidth = 48;
    constexpr int kHeight = 64;
    QByteArray pixels;
    for (int y = 0; y < kHeight; ++y) {
        pixels += '\0';  // no filter
        for (int x = 0; x < kWidth; ++x) {
            // Red carries the id and wraps at 256: id 7 gives 259, stored as 3. Because 37 is odd,
            // two ids share a red value only when they differ by a multiple of 256. Green and blue
            // stay below 256, at most 252 and 235.
            pixels += static_cast<char>(b.id * 37);
            pixels += static_cast<char>(y * 4);
            pixels += static_cast<char>(x * 5);
        }
    }
    // `size` goes in as the room available, the worst case for this input, and comes back as the
    // length used. Without the resize below, the unused zero bytes would end up in the IDAT chunk.
    uLongf size = compressBound(static_cast<uLong>(pixels.size()));
    QByteArray packed(static_cast<int>(size), '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(pixels.constData()), static_cast<uLong>(pixels.size()));
    packed.resize(static_cast<int>(size));
    QByteArray header;
    for (quint32 value : {quint32(kWidth), quint32(kHeight)})
        for (int shift : {24, 16, 8, 0})
            header += static_cast<char>((value >> shift) & 0xFF);
    // The explicit length keeps the zero bytes, at which a plain C string would end. With width
    // and height the header reaches the 13 bytes that IHDR must have.
    header += QByteArray("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    // PNG fixes this order: IHDR first and IEND last, with the pixel data between them.
    appendPngChunk(png, "IHDR", header);
    appendPngChunk(png, "IDAT", packed);
    appendPngChunk(png, "IEND", QByteArray());
    return png;
}

// The index page as HTML text, before its site's encoding.
static QString indexHtml(const BookInfo& b) {
    // The other list shapes get their body from familyIndexHtml and share only the frame. Their
    // page title is the bare book name, without the suffix added below.
    if (b.shape.list != ListShape::Site && b.shape.list != ListShape::SiteWithLatestBlock)
        return head(b.site, b.name) + familyIndexHtml(b) + kTail;
    QString h = head(b.site, b.name + QStringLiteral("最新章节列表"));
    h += QStringLiteral("<div class=\"info\"><h1>%1</h1><p>作者：%2</p></div>\n")
             .arg(esc(b.name), esc(b.author));
    // Both ends are included, and the sign of `step` picks the direction, so it must not be 0.
    // Going up from 1 to 0 gives an empty list, as for a book without chapters. The pattern takes
    // the link as %1 and the title as %2.
    auto links = [&](const QString& pattern, int from, int to, int step) {
        QString out;
        for (int n = from; step > 0 ? n <= to : n >= to; n += step)
            out += pattern.arg(esc(chapterLink(b, n)), esc(chapterTitle(b, n)));
        return out;
    };
    // The lower end of the latest block, which lists at most three chapters: for 10 chapters it is
    // 8, and the block runs 10, 9, 8. With 2 chapters the floor of 1 keeps it from asking for
    // chapter 0.
    const int newest = qMax(1, b.chapters - 2);
    switch (b.site) {
        case Site::Mianhuatang:
            h += QStringLiteral(
                     "<div class=\"quanwen\"><div class=\"novel_list\"><dl><dt>《%1》正文</dt>\n")
                     .arg(esc(b.name)) +
                 links(QStringLiteral("<dd><a href=\"%1\">%2</a></dd>\n"), 1, b.chapters, 1) +
                 QStringLiteral("</dl></div></div>\n");
            break;
        // The latest block repeats chapters of the full list and has the same list class, so 10
        // chapters give 13 links. Only the heading and the position tell the two lists apart. The
        // full list sits in a doubled ul.
        case Site::BiqugeLa:
            h += QStringLiteral(
                     "<div class=\"layout layout-col1\"><h2>最新章节</h2><ul class=\"section-list "
                     "fix\">\n") +
                 links(QStringLiteral("<li><a href=\"%1\">%2</a></li>\n"), b.chapters, newest, -1) +
                 QStringLiteral("</ul>\n<h2>正文</h2><ul class=\"section-list fix\"><ul>\n") +
                 links(QStringLiteral("<li><a href=\"%1\">%2</a></li>\n"), 1, b.chapters, 1) +
                 QStringLiteral("</ul></ul></div>\n");
            break;
        case Site::Qiushu:
            h += QStringLiteral(
                     "<div class='book_list'><div class='book_con_list'><h2>最新章节</h2><ul>\n") +
                 links(QStringLiteral("<li><a href='%1'>%2</a></li>\n"), b.chapters, newest, -1) +
                 QStringLiteral("</ul></div>\n<div class='book_con_list'><h2>全文阅读</h2><ul>\n") +
                 links(QStringLiteral("<li><a href='%1'>%2</a></li>\n"), 1, b.chapters, 1) +
                 QStringLiteral("</ul></div></div>\n");
            break;
        // Latest block and full list share one dl and are divided only by the second dt, so a
        // reader has to watch the headings, not the container.
        case Site::Dingdian:
            h += QStringLiteral(
                     "<div id=\"main\"><div class=\"inner\"><dl class=\"chapterlist\"><dt>《%1》"
                     "最新章节</dt>\n")
                     .arg(esc(b.name)) +
                 links(QStringLiteral("<dd><a href=\"%1\">%2</a></dd>\n"), b.chapters, newest, -1) +
                 QStringLiteral("<dt>《%1》正文</dt>\n").arg(esc(b.name)) +
                 links(QStringLiteral("<dd><a href=\"%1\">%2</a></dd>\n"), 1, b.chapters, 1) +
                 QStringLiteral("</dl></div></div>\n");
            break;
        case Site::BiqugeBiz:
            h += QStringLiteral("<div id=\"list\"><dl>");
            // Only this site looks at SiteWithLatestBlock. BiqugeLa, Qiushu and Dingdian write the
            // block for either site shape, Mianhuatang and Quanben for neither.
            if (b.shape.list == ListShape::SiteWithLatestBlock)
                h += QStringLiteral("<dt>《%1》最新章节</dt>\n").arg(esc(b.name)) +
                     links(QStringLiteral("<dd><a href=\"%1\">%2</a></dd>\n"), b.chapters, newest,
                           -1);
            h += QStringLiteral("<dt>《%1》正文</dt>\n").arg(esc(b.name)) +
                 links(QStringLiteral("<dd><a href=\"%1\">%2</a></dd>\n"), 1, b.chapters, 1) +
                 QStringLiteral("</dl></div>\n");
            break;
        case Site::Quanben:
            h += QStringLiteral("<div class=\"zjbox\"><dl class=\"zjlist\">\n") +
                 links(QStringLiteral("<dd><a href=\"%1\">%2</a></dd>\n"), 1, b.chapters, 1) +
                 QStringLiteral("</dl></div>\n");
            break;
    }
    return h + kTail;
}

QByteArray indexPage(const BookInfo& b, const QString& origin) {
    QString html = indexHtml(b);
    // The block goes in while the page is still text, so it is encoded with the rest. A book name
    // cannot add a second match in the head, because its "<" has been escaped.
    if (b.shape.ogDetails)
        html.replace(QStringLiteral("</head>"), ogBlock(b, origin) + QStringLiteral("</head>"));
    return encodePage(b.site, html);
}

std::optional<QByteArray> chapterPage(const BookInfo& b, int n, int part) {
    // Parts count from 1. A chapter has two when the book splits chapters and one otherwise, so
    // part 2 of an unsplit chapter gives no page. `n` is not compared with the number of chapters
    // here; that is left to the caller.
    if (part > (b.shape.splitChapters ? 2 : 1))
        return std::nullopt;
    if (b.shape.text != TextShape::Site)
        return encodePage(b.site,
                          head(b.site, chapterTitle(b, n)) + familyChapterHtml(b, n, part) + kTail);
    QStringList nodes = chapterNodes(b, n);
    // The placeholder replaces the whole text while title and page frame stay as for a real
    // chapter, so only the wording shows that the content is absent.
    if (b.shape.loadingChapters.count(n))
        nodes = QStringList{QStringLiteral("章节内容加载中...")};
    const bool script = b.scriptChapters.count(n) > 0;
    QString body;
    // These three sites put an empty line between paragraphs, the others a single break.
    const bool doubleBreak =
        b.site == Site::BiqugeLa || b.site == Site::BiqugeBiz || b.site == Site::Quanben;
    // Breaks go between nodes and not after the last: three nodes get two separators. Each node is
    // escaped on its own, before the breaks are added, so the breaks stay markup.
    for (int k = 0; k < nodes.size(); ++k) {
        body += esc(nodes[k]);
        if (k + 1 < nodes.size())
            body += doubleBreak ? QStringLiteral("<br /><br />") : QStringLiteral("<br />");
    }
    // The call carries the number used in the chapter's file name. On all six sites the script
    // follows the closed content div, so it is never part of the chapter text.
    const QString loader =
        script ? QStringLiteral("<script type=\"text/javascript\">loadChapter(%1);</script>\n")
                     .arg(1000 + n)
               : QString();
    // Escaped here for the h1. The calls to head() below take the unescaped title instead, since
    // head() escapes it itself and an ampersand would otherwise come out as "&amp;amp;".
    const QString title = esc(chapterTitle(b, n));
    QString h;
    switch (b.site) {
        // Only chapter pages of the site's own text shape lack the tag; search and index pages,
        // and chapters in other shapes, use head().
        case Site::Mianhuatang:
            // This site leaves out the <head> start tag.
            h = QStringLiteral(
                    "<html>\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                    "charset=utf-8\" />\n<title>") +
                title +
                QStringLiteral(
                    "</title>\n</head>\n<body>\n<div class=\"read\"><div "
                    "class=\"read_title\"><h1>") +
                title + QStringLiteral("</h1></div><div class=\"content\">") + body +
                QStringLiteral("</div>") + loader + QStringLiteral("</div>\n");
            break;
        case Site::BiqugeLa:
            h = head(b.site, chapterTitle(b, n)) +
                QStringLiteral(
                    "<div class=\"layout layout-col1\"><div class=\"reader-main\"><h1 "
                    "class=\"title\">") +
                title + QStringLiteral("</h1><div id=\"content\">") + body +
                QStringLiteral("</div>") + loader + QStringLiteral("</div></div>\n");
            break;
        case Site::Qiushu:
            h = head(b.site, chapterTitle(b, n)) +
                QStringLiteral("<div class='tit2'><div class='date'><h1>") + title +
                QStringLiteral("</h1></div></div>\n<div class='box book_list'><div id='content'>") +
                body + QStringLiteral("</div>") + loader + QStringLiteral("</div>\n");
            break;
        case Site::Dingdian:
            h = head(b.site, chapterTitle(b, n)) +
                QStringLiteral("<div id=\"main\"><div id=\"BookCon\"><h1>") + title +
                QStringLiteral("</h1><div id=\"BookText\">") + body + QStringLiteral("</div>") +
                loader + QStringLiteral("</div></div>\n");
            break;
        case Site::BiqugeBiz:
            h = head(b.site, chapterTitle(b, n)) +
                QStringLiteral("<div class=\"box_con\"><div class=\"bookname\"><h1>") + title +
                QStringLiteral("</h1></div><div id=\"content\">") + body +
                QStringLiteral("</div>") + loader + QStringLiteral("</div>\n");
            break;
        // contentType names no charset for these chapters, so this meta tag is the client's only
        // declaration of GBK.
        case Site::Quanben:
            // Declared in the page alone, in the short form.
            h = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=gbk>\n<title>") +
                title + QStringLiteral("</title>\n</head>\n<body>\n<div id=\"main\"><h1>") + title +
                QStringLiteral("</h1><div id=\"readbox\"><div id=\"content\">") + body +
                QStringLiteral("</div>") + loader + QStringLiteral("</div></div>\n");
            break;
    }
    return encodePage(b.site, h + kTail);
}

// The one argument fills both markers. The page is pure ASCII and the same for all sites, so it
// skips encodePage and carries no byte-order mark.
QByteArray errorPage(int status) {
    return QStringLiteral("<html><head><title>%1</title></head><body><h1>%1</h1></body></html>\n")
        .arg(status)
        .toUtf8();
}

}  // namespace fakesite
