// Index and chapter pages in the page families many novel sites share, for books whose site has
// "changed its markup": written here for these tests, each with the clutter such pages carry
// (a latest-chapters block, navigation, scripts, styles).
#include "tests/fakesite/site_pages.h"

namespace fakesite {
namespace {

// A browser resolves a relative link against the index address, which for 求书网 does not end
// in "/": its family pages link from the site's root.
QString familyLink(const BookInfo& b, int n) {
    return b.site == Site::Qiushu ? chapterPath(b, n) : chapterLink(b, n);
}

// Fills pattern once per chapter, %1 with the link and %2 with the title. From 5 to 3 with step -1
// gives 5, 4, 3; a range that runs against its step gives nothing. step must not be 0, or the loop
// would not advance.
QString links(const BookInfo& b, const QString& pattern, int from, int to, int step) {
    QString out;
    for (int n = from; step > 0 ? n <= to : n >= to; n += step)
        out += pattern.arg(escapeHtml(familyLink(b, n)), escapeHtml(chapterTitle(b, n)));
    return out;
}

// The navigation a chapter page puts around and inside its text; nothing of it is text.
QString navigation(const BookInfo& b, int n) {
    // The first chapter's previous link points at itself. The next link is not limited, so on the
    // last chapter it names a chapter the book does not have.
    return QStringLiteral(
               "<div class=\"bottem\"><a href=\"%1\">上一章</a>&larr;<a href=\"./\">章节目录</a>"
               "&rarr;<a href=\"%2\">下一章</a></div>")
        .arg(escapeHtml(familyLink(b, qMax(1, n - 1))), escapeHtml(familyLink(b, n + 1)));
}

}  // namespace

// Returns only the part between head() and the page's tail; indexPage() adds those and encodes the
// whole.
QString familyIndexHtml(const BookInfo& b) {
    // Start of the latest block: with 5 chapters it is 3, so the block shows 5, 4, 3. The lower
    // bound keeps short books from listing chapter 0.
    const int newest = qMax(1, b.chapters - 2);
    const QString name = escapeHtml(b.name);
    QString h = QStringLiteral("<div class=\"info\"><h1>%1</h1><p>作者：%2</p></div>\n")
                    .arg(name, escapeHtml(b.author));
    switch (b.shape.list) {
        case ListShape::ListWrappedDd: {
            // One row pattern serves both blocks, so the newest chapters occur twice with the same
            // address, first in falling order and then in their place in the book.
            const QString row = QStringLiteral("<a href=\"%1\"><dd>%2</dd></a>\n");
            h += QStringLiteral("<div id=\"list\"><dl><dt>《%1》最新章节</dt>\n").arg(name) +
                 links(b, row, b.chapters, newest, -1) +
                 QStringLiteral("<dt>《%1》正文</dt>\n").arg(name) +
                 links(b, row, 1, b.chapters, 1) + QStringLiteral("</dl></div>\n");
            break;
        }
        case ListShape::ListmainDl: {
            const QString row = QStringLiteral("<dd><a href ='%1'>%2</a></dd>\n");
            h += QStringLiteral("<div class=\"listmain\"><dl><dt>最新章节</dt>\n") +
                 links(b, row, b.chapters, newest, -1) + QStringLiteral("<dt>正文卷</dt>\n") +
                 links(b, row, 1, b.chapters, 1) + QStringLiteral("</dl></div>\n");
            break;
        }
        case ListShape::SectionList: {
            const QString row = QStringLiteral("<li><a href=\"%1\">%2</a></li>\n");
            // Both lists carry the same class; only their order and the headings tell the latest
            // block from the whole book.
            h += QStringLiteral("<h2>最新章节</h2><ul class=\"section-list fix\">\n") +
                 links(b, row, b.chapters, newest, -1) +
                 QStringLiteral("</ul>\n<h2>正文</h2><ul class=\"section-list fix\">\n") +
                 links(b, row, 1, b.chapters, 1) + QStringLiteral("</ul>\n");
            break;
        }
        case ListShape::ChapterlistId:
            h += QStringLiteral("<div class=\"box\"><ul id=\"chapterlist\">\n") +
                 links(b, QStringLiteral("<li><a href=\"%1\">%2</a></li>\n"), 1, b.chapters, 1) +
                 QStringLiteral("</ul></div>\n");
            break;
        case ListShape::ChapterlistClass:
            h += QStringLiteral("<div class=\"chapterlist clearfix\"><ul>\n") +
                 links(b, QStringLiteral("<li><a title=\"%2\" href=\"%1\">%2</a></li>\n"), 1,
                       b.chapters, 1) +
                 QStringLiteral("</ul></div>\n");
            break;
        case ListShape::Zjlist:
            h += QStringLiteral("<dl class=\"zjlist\">\n") +
                 links(b, QStringLiteral("<dd><a href=\"%1\">%2</a></dd>\n"), 1, b.chapters, 1) +
                 QStringLiteral("</dl>\n");
            break;
        // indexPage() builds these two itself and does not call this function for them.
        case ListShape::Site:
        case ListShape::SiteWithLatestBlock:
            break;
    }
    return h;
}

// part counts only when the book splits its chapters: 1 is the first half, any other value the
// second. chapterPage() has already refused parts above 2.
QString familyChapterHtml(const BookInfo& b, int n, int part) {
    QStringList lines = chapterNodes(b, n);
    // This comes before the split. A split placeholder chapter has one line and half is 0, so part
    // 1 holds only the notice below and part 2 the placeholder.
    if (b.shape.loadingChapters.count(n))
        lines = QStringList{QStringLiteral("章节内容加载中...")};
    QString more;
    if (b.shape.splitChapters) {
        // Rounds down, so an odd line goes to the second part: 7 lines become 3 and 4.
        const int half = static_cast<int>(lines.size()) / 2;
        if (part == 1) {
            lines = lines.mid(0, half);
            // The notice joins the lines and so ends up inside the text element, where a reader of
            // the page has to recognise it as no part of the story.
            lines << QStringLiteral("本章未完，请点击下一页继续阅读");
            QString next = familyLink(b, n);
            // Turns 1001.html into 1001_2.html, the form parseBookPath() reads back as part 2 of
            // the same chapter.
            next.insert(next.lastIndexOf(QLatin1Char('.')), QStringLiteral("_2"));
            more = QStringLiteral("<div class=\"page\"><a href=\"%1\">下一页</a></div>")
                       .arg(escapeHtml(next));
        } else {
            lines = lines.mid(half);
        }
    }
    QString body;
    const bool paragraphs =
        b.shape.text == TextShape::ContentParagraphs || b.shape.text == TextShape::BookText;
    for (int k = 0; k < lines.size(); ++k) {
        if (paragraphs)
            body += QStringLiteral("<p>") + escapeHtml(lines[k]) + QStringLiteral("</p>\n");
        else
            body += escapeHtml(lines[k]) +
                    (k + 1 < lines.size() ? QStringLiteral("<br/><br/>\n") : QStringLiteral("\n"));
    }
    QString element;
    switch (b.shape.text) {
        case TextShape::ContentParagraphs:
            // The script, style and navigation are put inside the text element on purpose, so
            // picking the right element is not enough to get clean text.
            element = QStringLiteral("div id=\"content\"");
            body =
                QStringLiteral("<script>var chapter = %1;</script>\n<style>p{margin:0}</style>\n")
                    .arg(n) +
                body +
                QStringLiteral(
                    "<div class=\"chapter-nav\"><a href=\"%1\">上一章</a> &larr; "
                    "目录 &rarr; <a href=\"%2\">下一章</a></div>\n")
                    .arg(escapeHtml(familyLink(b, qMax(1, n - 1))),
                         escapeHtml(familyLink(b, n + 1))) +
                QStringLiteral("<nav>上一章 | 目录 | 下一章</nav>\n");
            break;
        case TextShape::ContentClass:
            element = QStringLiteral("div class=\"content\"");
            break;
        case TextShape::ChapterContent:
            element =
                QStringLiteral("div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\"");
            break;
        case TextShape::BookText:
            element = QStringLiteral("div id=\"BookText\"");
            break;
        case TextShape::Txt:
            element = QStringLiteral("div id=\"txt\"");
            break;
        // chapterPage() keeps this shape to itself; element would stay empty here.
        case TextShape::Site:
            break;
    }
    const QString title = escapeHtml(chapterTitle(b, n));
    // element holds the tag name with its attributes, and its first word closes it again. The
    // next-page link stands after the text element, not in it.
    return QStringLiteral("<div class=\"reader\"><h1 class=\"title\">%1</h1>\n").arg(title) +
           navigation(b, n) + QStringLiteral("\n<") + element + QStringLiteral(">\n") + body +
           QStringLiteral("</") + element.section(QLatin1Char(' '), 0, 0) + QStringLiteral(">\n") +
           more + navigation(b, n) + QStringLiteral("</div>\n");
}

}  // namespace fakesite
