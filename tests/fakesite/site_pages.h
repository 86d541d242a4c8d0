#pragma once
// Pages in the shape of each catalogue site: search results, a book's chapter index and its
// chapter pages. Internal to the fake site; tests use fake_site.h.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <set>
#include <vector>

#include "tests/fakesite/page_shape.h"

namespace fakesite {

enum class Site { Mianhuatang, BiqugeLa, Qiushu, Dingdian, BiqugeBiz, Quanben };

std::optional<Site> siteFromKey(const QString& key);
QString siteKey(Site site);
bool sitePages(Site site);  // true for the two sites whose search results come in pages
bool siteIsGbk(Site site);

struct BookInfo {
    int id = 0;
    Site site = Site::Mianhuatang;
    QString name;
    QString author;
    int chapters = 5;
    int paragraphs = 6;
    std::set<int> scriptChapters;  // chapters whose text only a script would fill in
    int chapterLatencyMs = 0;
    PageShape shape;  // the site's own pages unless set
};

QString chapterTitle(const BookInfo& book, int n);
QString updateTime(const BookInfo& book);
// The chapter body's text nodes as the page serves them, advertising included.
QStringList chapterNodes(const BookInfo& book, int n);
// The chapter's text once the site's advertising list has been cut out and the ends trimmed,
// written from what the page was made of.
QString cleanedChapterText(const BookInfo& book, int n);

// Paths on the site's host.
QString searchPath(Site site);
QString indexPath(const BookInfo& book);
QString chapterPath(const BookInfo& book, int n);
// The link a search hit carries, before the search rules turn it into the index address.
QString hitHref(const BookInfo& book, const QString& origin);

// What a request path asks for on a site's host: an index (chapter 0) or a chapter of book `id`.
struct BookPath {
    int id = 0;
    int chapter = 0;
    int part = 1;  // the page of a chapter split over several ("_2.html" is part 2)
};
std::optional<BookPath> parseBookPath(Site site, const QString& path);

// Pages as bytes in the site's encoding. `origin` is scheme://host[:port] as the client used it.
QByteArray searchPage(Site site, const QString& keyword, const QByteArray& rawKeyword, int page,
                      int lastPage, const std::vector<BookInfo>& hits, const QString& origin);
QByteArray indexPage(const BookInfo& book, const QString& origin);
// Nothing for a part the chapter does not have.
std::optional<QByteArray> chapterPage(const BookInfo& book, int n, int part = 1);

// Text for a page: markup characters escaped, no-break spaces as "&nbsp;".
QString escapeHtml(const QString& text);
// The pages of a book in a page family (family_pages.cpp): the body of the index page, and of
// part `part` of chapter n, as HTML text before encoding.
QString familyIndexHtml(const BookInfo& book);
QString familyChapterHtml(const BookInfo& book, int n, int part);
// The link the index pages write for chapter n.
QString chapterLink(const BookInfo& book, int n);
QByteArray errorPage(int status);

// The details a book with `shape.ogDetails` gives in its index page's og: meta tags, and its
// cover: a small PNG image (served, as sites do, as image/jpeg).
QString coverPath(const BookInfo& book);
QByteArray coverImage(const BookInfo& book);
QString ogCategory();
QString ogStatus();
QString ogUpdateTime();
// The blurb as the tags hold it, and as plain lines once read.
QString ogBlurbLines();

// The charset the pages declare (in the page and/or the Content-Type header).
QString contentType(Site site, bool chapterPage);

}  // namespace fakesite
