#pragma once
// The text files inside an EPUB: the package document, the EPUB 2 table of contents (NCX), the
// navigation document, the cover, one page per chapter and the page of missing chapters. Every
// text that comes from a site goes through xmlText(), so no title or chapter can break the XML
// of a page, whatever it holds.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace tomeloom::epub {

// `text` as XML character data: markup characters escaped, and every character XML 1.0 does not
// allow (control characters, lone surrogates, U+FFFE and U+FFFF), C1 controls and other
// noncharacters left out.
QString xmlText(const QString& text);

// A title on one line: characters left out as in xmlText, runs of white space (line breaks too)
// made one space, none at either end. `fallback` when nothing is left.
QString oneLine(const QString& title, const QString& fallback);

// The paragraphs of a chapter: one for each line of the text that holds anything but white space
// (the ideographic-space indent of the sites included), without white space at either end.
std::vector<QString> paragraphs(const QString& text);

// The cover image as it lies in the book, beside the package document.
struct CoverFile {
    QString file;  // "cover.jpg"
    QString mediaType;
};

struct BookFacts {
    QString title;
    std::optional<QString> author;
    std::optional<QString> description;  // the blurb, its lines as they are
    std::optional<QString> subject;      // the category
    std::optional<CoverFile> cover;      // none: the cover page is the title as text
    QString source;                      // the index address the book was downloaded from
    QString identifier;                  // the same for every export of the same book
    QDateTime made;
};

// A page in reading order, with its title in the tables of contents.
struct PageEntry {
    QString id;    // an XML name, unique in the book
    QString file;  // its name beside the package document
    QString title;
};

struct MissingChapter {
    QString title;   // its title, else its address
    QString reason;  // why it failed last; empty when it was never fetched
};

QByteArray containerXml();
QByteArray styleSheet();
// `pages` are the book's in reading order, the cover first.
QByteArray packageDocument(const BookFacts& book, const std::vector<PageEntry>& pages);
QByteArray ncxDocument(const BookFacts& book, const std::vector<PageEntry>& pages);
// `pages` are those of the book in reading order, the cover first; this page is not among them.
QByteArray navDocument(const BookFacts& book, const std::vector<PageEntry>& pages);
QByteArray coverPage(const BookFacts& book);
QByteArray chapterPage(const QString& title, const QString& text);
QByteArray missingPage(const std::vector<MissingChapter>& missing);

}  // namespace tomeloom::epub
