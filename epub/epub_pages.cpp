/*
 * Builds the XML, XHTML and CSS of an EPUB as UTF-8 bytes, without touching the store or the disk.
 * Text from outside is first rid of characters XML cannot carry, then escaped, and then joined
 * with fixed markup; the XHTML pages share one frame, xhtmlPage(). The package document, NCX and
 * navigation document are all made from the same page list, whose first entry must be the cover.
 * File names and ids in that list go into attributes as they are, so the caller must supply ones
 * that need no escaping.
 */
#include "epub/epub_pages.h"

#include <QStringList>

#include "common/clock.h"

namespace tomeloom::epub {
namespace {

// Characters that XML 1.0 forbids, and those it only allows but readers choke on: C1 controls
// and the noncharacters.
bool leftOut(char32_t c) {
    // Of the controls below U+0020, XML 1.0 admits just tab, line feed and carriage return.
    if (c < 0x20)
        return c != u'\t' && c != u'\n' && c != u'\r';
    // Takes in DEL (U+007F) along with the C1 controls.
    if (c >= 0x7F && c <= 0x9F)
        return true;
    // withoutLeftOut() joins valid pairs before asking, so a value in this range is half a pair
    // and stands for no character.
    if (c >= 0xD800 && c <= 0xDFFF)
        return true;
    if (c >= 0xFDD0 && c <= 0xFDEF)
        return true;
    // Matches the last two code points of every plane: U+1FFFE and U+1FFFF both give 0xFFFE under
    // the mask, while U+FFFD gives 0xFFFC and is kept.
    return (c & 0xFFFE) == 0xFFFE;
}

// The text without the characters left out; a lone surrogate goes too.
QString withoutLeftOut(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A pair must be judged as one code point, since each half alone would be dropped as a
        // surrogate. A high half at the very end of the text fails the bounds test and falls
        // through to be dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (!leftOut(code)) {
                out += c;
                out += text.at(i + 1);
            }
            // Steps over the low half, which has been dealt with together with the high one.
            ++i;
            continue;
        }
        if (!leftOut(c.unicode()))
            out += c;
    }
    return out;
}

// Escapes in a single pass, so the ampersand of an inserted "&lt;" is not escaped again. It
// removes nothing: the text must have been through withoutLeftOut(). The apostrophe stays as it
// is, so the result fits element text and attributes in double quotes, but not attributes in
// single quotes.
QString escaped(const QString& clean) {
    QString out;
    out.reserve(clean.size() + clean.size() / 8);
    for (const QChar c : clean) {
        switch (c.unicode()) {
            case u'&':
                out += QLatin1String("&amp;");
                break;
            case u'<':
                out += QLatin1String("&lt;");
                break;
            // Escaped everywhere, so "]]>" never stands in a page.
            case u'>':
                out += QLatin1String("&gt;");
                break;
            case u'"':
                out += QLatin1String("&quot;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

const QString kXmlHead = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");

// An XHTML page of the book; `title` and `body` are XML already.
QByteArray xhtmlPage(const QString& title, const QString& body, const QString& styleHref) {
    // The parts are joined with + and not filled in with arg(), so a "%1" inside a title or
    // chapter remains plain text. `styleHref` is not escaped here either.
    return (kXmlHead +
            QStringLiteral("<!DOCTYPE html>\n"
                           "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                           "xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"zh\" "
                           "lang=\"zh\">\n<head>\n<meta charset=\"UTF-8\"/>\n<title>") +
            title + QStringLiteral("</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"") +
            styleHref + QStringLiteral("\"/>\n</head>\n<body>\n") + body +
            QStringLiteral("</body>\n</html>\n"))
        .toUtf8();
}

}  // namespace

QString xmlText(const QString& text) {
    return escaped(withoutLeftOut(text));
}

// The result is cleaned but not escaped, so it still has to pass through xmlText() on its way into
// a page. A title of nothing but control characters or spaces counts as empty. The fallback is
// returned untouched, not cleaned or joined to one line.
QString oneLine(const QString& title, const QString& fallback) {
    const QString line = withoutLeftOut(title).simplified();
    return line.isEmpty() ? fallback : line;
}

// Both other line endings are turned into "\n" before the split: "a\r\n\r\nb\rc" gives "a", "b"
// and "c", the blank line being dropped. The paragraphs come back cleaned but unescaped.
std::vector<QString> paragraphs(const QString& text) {
    std::vector<QString> out;
    QString clean = withoutLeftOut(text);
    clean.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    clean.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& line : clean.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            out.push_back(trimmed);
    }
    return out;
}

// The full path here must match the entry name under which writeArchive() adds the package
// document, or a reader cannot find the book.
QByteArray containerXml() {
    return (kXmlHead +
            QStringLiteral(
                "<container version=\"1.0\" "
                "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                "<rootfiles>\n<rootfile full-path=\"OEBPS/content.opf\" "
                "media-type=\"application/oebps-package+xml\"/>\n</rootfiles>\n</container>\n"))
        .toUtf8();
}

// coverPage() picks between the two cover classes: "cover" pushes a text title down the page,
// "cover-image" keeps title and author close under the picture. A class renamed here must be
// renamed there as well.
QByteArray styleSheet() {
    return QByteArrayLiteral(
        "body { margin: 0 5%; line-height: 1.6; }\n"
        "h1, h2 { text-align: center; font-weight: bold; }\n"
        "p { text-indent: 2em; margin: 0.4em 0; }\n"
        ".cover { text-align: center; margin-top: 30%; }\n"
        ".cover p, .cover-image p { text-indent: 0; }\n"
        ".cover-image { margin-top: 1.5em; text-align: center; }\n"
        // Sites' covers are small thumbnails: drawn at most of the page's width, yet short
        // enough that the title and author below it stay on the same page.
        ".cover-image img { width: 75%; height: auto; max-height: 70vh; object-fit: contain; }\n"
        ".cover-image h1 { margin: 0.8em 0 0; }\n"
        ".author { font-size: 1.2em; margin-top: 2em; }\n"
        ".cover-image .author { margin-top: 0.6em; }\n"
        ".source { font-size: 0.8em; margin-top: 4em; word-break: break-all; }\n"
        "ol { padding-left: 1.5em; }\n");
}

// Lists every file of the book in the manifest and sets the reading order in the spine. All
// addresses are relative to the folder of this document. The NCX, style sheet and navigation
// document have fixed entries here, so `pages` must not hold them again.
QByteArray packageDocument(const BookFacts& book, const std::vector<PageEntry>& pages) {
    QString xml = kXmlHead +
                  QStringLiteral(
                      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                      "unique-identifier=\"book-id\" xml:lang=\"zh\">\n"
                      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                      "<dc:identifier id=\"book-id\">") +
                  xmlText(book.identifier) + QStringLiteral("</dc:identifier>\n<dc:title>") +
                  xmlText(book.title) + QStringLiteral("</dc:title>\n");
    // Facts that are not set leave out their whole element, so no empty creator, description or
    // subject is written.
    if (book.author)
        xml += QStringLiteral("<dc:creator>") + xmlText(*book.author) +
               QStringLiteral("</dc:creator>\n");
    if (book.description)
        xml += QStringLiteral("<dc:description>") + xmlText(*book.description) +
               QStringLiteral("</dc:description>\n");
    if (book.subject)
        xml += QStringLiteral("<dc:subject>") + xmlText(*book.subject) +
               QStringLiteral("</dc:subject>\n");
    // Readers of EPUB 2 find the cover by this; EPUB 3 by the manifest item's property.
    if (book.cover)
        xml += QStringLiteral("<meta name=\"cover\" content=\"cover-image\"/>\n");
    // The modified time ends in a literal Z, so it must be in UTC: 01:30 at UTC+8 is written as
    // 17:30 of the day before, and the date goes back with it.
    const QDateTime utc = book.made.toUTC();
    xml += QStringLiteral("<dc:language>zh</dc:language>\n<dc:source>") + xmlText(book.source) +
           QStringLiteral("</dc:source>\n<dc:date>") + timeText(utc, QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral("</dc:date>\n<meta property=\"dcterms:modified\">") +
           timeText(utc, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")) +
           QStringLiteral(
               "</meta>\n</metadata>\n<manifest>\n"
               "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
               "<item id=\"style\" href=\"style.css\" media-type=\"text/css\"/>\n"
               "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
               "properties=\"nav\"/>\n");
    // This id is the one the cover meta element above refers to; the two must stay the same.
    if (book.cover)
        xml += QStringLiteral(
                   "<item id=\"cover-image\" href=\"%1\" media-type=\"%2\" "
                   "properties=\"cover-image\"/>\n")
                   .arg(book.cover->file, book.cover->mediaType);
    for (const PageEntry& page : pages)
        xml +=
            QStringLiteral("<item id=\"%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>\n")
                .arg(page.id, page.file);
    // The cover first, then the table of contents, then the book.
    xml += QStringLiteral("</manifest>\n<spine toc=\"ncx\">\n");
    // The navigation page is slipped in after index 0: pages cover, c1, c2 are read as cover, nav,
    // c1, c2. With an empty list it would not enter the spine at all.
    for (size_t i = 0; i < pages.size(); ++i) {
        xml += QStringLiteral("<itemref idref=\"%1\"/>\n").arg(pages[i].id);
        if (i == 0)
            xml += QStringLiteral("<itemref idref=\"nav\"/>\n");
    }
    xml += QStringLiteral("</spine>\n</package>\n");
    return xml.toUtf8();
}

// The uid must equal the identifier in the package document, as that is how the NCX is tied to its
// book; both take it from the same field. The depth of 1 holds because the navPoints are written
// flat, without nesting.
QByteArray ncxDocument(const BookFacts& book, const std::vector<PageEntry>& pages) {
    QString xml = kXmlHead +
                  QStringLiteral(
                      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
                      "version=\"2005-1\" xml:lang=\"zh\">\n<head>\n"
                      "<meta name=\"dtb:uid\" content=\"") +
                  xmlText(book.identifier) +
                  QStringLiteral(
                      "\"/>\n<meta name=\"dtb:depth\" content=\"1\"/>\n"
                      "<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
                      "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n</head>\n"
                      "<docTitle><text>") +
                  xmlText(book.title) + QStringLiteral("</text></docTitle>\n");
    if (book.author)
        xml += QStringLiteral("<docAuthor><text>") + xmlText(*book.author) +
               QStringLiteral("</text></docAuthor>\n");
    xml += QStringLiteral("<navMap>\n");
    int order = 0;
    for (const PageEntry& page : pages) {
        // Raised before use, so playOrder starts at 1: the cover gets 1 and the first chapter 2.
        ++order;
        xml +=
            QStringLiteral("<navPoint id=\"np-%1\" playOrder=\"%2\"><navLabel><text>")
                .arg(page.id)
                .arg(order) +
            xmlText(page.title) +
            QStringLiteral("</text></navLabel><content src=\"%1\"/></navPoint>\n").arg(page.file);
    }
    xml += QStringLiteral("</navMap>\n</ncx>\n");
    return xml.toUtf8();
}

// Writes two lists: the visible table of contents, which repeats the page titles in order, and the
// hidden landmarks that let a reader jump to cover, contents and text. The cover landmark has its
// file name written out, so the cover page must be called cover.xhtml.
QByteArray navDocument(const BookFacts& book, const std::vector<PageEntry>& pages) {
    QString body = QStringLiteral("<nav epub:type=\"toc\" id=\"toc\">\n<h1>目录</h1>\n<ol>\n");
    for (const PageEntry& page : pages)
        body += QStringLiteral("<li><a href=\"%1\">").arg(page.file) + xmlText(page.title) +
                QStringLiteral("</a></li>\n");
    body += QStringLiteral(
        "</ol>\n</nav>\n<nav epub:type=\"landmarks\" hidden=\"hidden\">\n<ol>\n"
        "<li><a epub:type=\"cover\" href=\"cover.xhtml\">封面</a></li>\n"
        "<li><a epub:type=\"toc\" href=\"#toc\">目录</a></li>\n");
    // The body starts after the cover, with the first chapter.
    if (pages.size() > 1)
        body += QStringLiteral("<li><a epub:type=\"bodymatter\" href=\"%1\">正文</a></li>\n")
                    .arg(pages.at(1).file);
    body += QStringLiteral("</ol>\n</nav>\n");
    return xhtmlPage(xmlText(book.title), body, QStringLiteral("style.css"));
}

// The title is escaped once and serves as page title, heading and alt text; that works for the
// attribute because escaped() also replaces double quotes.
QByteArray coverPage(const BookFacts& book) {
    const QString title = xmlText(book.title);
    QString body;
    // A site's cover image seldom bears a legible title, so the page names the book either way.
    if (book.cover)
        body = QStringLiteral(
                   "<section class=\"cover-image\" epub:type=\"cover\">\n<img src=\"%1\" alt=\"")
                   .arg(book.cover->file) +
               title + QStringLiteral("\"/>\n<h1>") + title + QStringLiteral("</h1>\n");
    else
        body = QStringLiteral("<section class=\"cover\" epub:type=\"cover\">\n<h1>") + title +
               QStringLiteral("</h1>\n");
    if (book.author)
        body += QStringLiteral("<p class=\"author\">") + xmlText(*book.author) +
                QStringLiteral("</p>\n");
    // The source address appears on the text cover alone; with an image the page is kept short.
    if (!book.cover)
        body += QStringLiteral("<p class=\"source\">") + xmlText(book.source) +
                QStringLiteral("</p>\n");
    body += QStringLiteral("</section>\n");
    return xhtmlPage(title, body, QStringLiteral("style.css"));
}

// The heading is XML already when it goes to xhtmlPage(), which escapes nothing. A chapter with no
// text still gives a valid page with its heading.
QByteArray chapterPage(const QString& title, const QString& text) {
    const QString heading = xmlText(title);
    QString body = QStringLiteral("<section epub:type=\"chapter\">\n<h2>") + heading +
                   QStringLiteral("</h2>\n");
    // escaped() is enough here, since paragraphs() has already removed the characters XML forbids.
    for (const QString& paragraph : paragraphs(text))
        body += QStringLiteral("<p>") + escaped(paragraph) + QStringLiteral("</p>\n");
    body += QStringLiteral("</section>\n");
    return xhtmlPage(heading, body, QStringLiteral("style.css"));
}

// The count is put into the fixed text before any title is added, so a percent sign in a title
// cannot be taken for a placeholder.
QByteArray missingPage(const std::vector<MissingChapter>& missing) {
    QString body =
        QStringLiteral("<section>\n<h2>缺失章节</h2>\n<p>以下 %1 章未能下载：</p>\n<ol>\n")
            .arg(missing.size());
    for (const MissingChapter& chapter : missing) {
        body += QStringLiteral("<li>") + xmlText(chapter.title);
        // Chapters that were not tried have no reason and show their title alone. A reason may
        // span several lines, so it is folded into one.
        if (!chapter.reason.isEmpty())
            body += QStringLiteral("（") + xmlText(oneLine(chapter.reason, QString())) +
                    QStringLiteral("）");
        body += QStringLiteral("</li>\n");
    }
    body += QStringLiteral("</ol>\n</section>\n");
    return xhtmlPage(QStringLiteral("缺失章节"), body, QStringLiteral("style.css"));
}

}  // namespace tomeloom::epub
