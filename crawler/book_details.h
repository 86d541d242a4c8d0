#pragma once
// What a book's index page says of the book besides its chapters: author, category, status,
// blurb, last update, latest chapter and the address of its cover. Nearly every Chinese novel
// site writes these for search engines as Open Graph meta tags (`og:novel:author`,
// `og:description`, `og:image`, ...); a site without them may name its own expressions in its
// rules (`s_author_xpath` and the like), which win where they find anything.
//
// The tags come as the sites write them, not as the protocol does: `name=` for `property=`,
// "作者：" in front of the author, `<br>` (written raw or escaped) and `&nbsp;` in the blurb.
// Every value is brought to plain text here; the blurb keeps its lines.
//
//     const IndexDetails found = readIndexDetails(
//         [&](const QString& field, const QString& xpath) { return page.xpath(xpath); },
//         rule, page.url());
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "catalogue/novel_source_data.h"
#include "store/book_store.h"

namespace tomeloom {

struct IndexDetails {
    store::BookDetails details;
    QString coverUrl;  // absolute http or https address; empty when there is none
};

// Evaluates an expression on the page for the rule field it stands for (the og: tags go by
// their property), in the caller's budget.
using PageMatches = std::function<QStringList(const QString& field, const QString& xpath)>;

IndexDetails readIndexDetails(const PageMatches& matches, const ChapterRule& rule,
                              const QString& pageUrl);

// One line of plain text: markup and the entities a page escaped twice turned into characters,
// runs of white space one space, none at either end.
QString detailLine(const QString& value);
// The author without the label the page put in front of it ("作者：", "作者:").
QString authorName(const QString& value);
// The blurb as lines of plain text, "<br>" and "<p>" ending lines, empty lines dropped.
QString blurbText(const QString& value);

// The media type of an image by its first bytes (JPEG, PNG, GIF, WebP); empty for anything
// else, whatever a server calls it.
QString imageMediaType(const QByteArray& bytes);

// The largest cover the crawl takes; a bigger answer is no cover.
inline constexpr qint64 kMaxCoverBytes = 2 * 1024 * 1024;

}  // namespace tomeloom
