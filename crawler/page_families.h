#pragma once
// The page families that most novel sites are built from, recognised without any site's rules.
// The spider turns to them when a site's own rule finds nothing on a page (the site changed its
// markup), so that a book still comes out whole and in order.
//
// Chapter lists: "#list dl" (links in <dd>, or <a> wrapping <dd>), "div.listmain dl",
// "ul.section-list", "#chapterlist", ".chapterlist", "dl.zjlist". Where a page holds several
// lists of one family, the longest is the book's (the others are latest-chapter or recommendation
// blocks). Links under a "最新" heading (<dt>) before the heading that names the body ("正文")
// are dropped.
//
// Chapter text: "#content", "#chaptercontent" (also "#chapterContent"), "#BookText", "#txt",
// ".content", read as a reader sees it (see HtmlDocument::paragraphs).
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "engine/response.h"

namespace tomeloom {

struct FamilyLinks {
    QString family;
    QStringList hrefs;   // as written on the page
    QStringList titles;  // the links' texts, trimmed
};

// The chapter links of the first list family the page shows; nothing when none has links.
std::optional<FamilyLinks> recogniseChapterList(const Response& page);

struct FamilyText {
    QString family;
    QStringList lines;
};

// The chapter text of every text family the page shows, in order of preference; those whose
// element holds no text are left out.
std::vector<FamilyText> recogniseChapterText(const Response& page);
// The text of that family on another page (the next part of a split chapter).
QStringList familyText(const Response& page, const QString& family);

// How many links at the head of `addresses` form a block of latest chapters: a run of at least
// two that each come again later in the list, after the block. 0 when there is none.
int latestChaptersBlock(const QStringList& addresses);

// True for a chapter whose whole text is what a page shows while a script loads the real text.
bool isLoadingPlaceholder(const QString& text);

// The address of the next part of a chapter split over several pages: a "下一页" link on `page`
// to the first part's address with "_<n>" before its extension (n > part). Nothing when the
// chapter ends on this page.
std::optional<QString> nextPartAddress(const Response& page, const QString& firstPartUrl, int part);

}  // namespace tomeloom
