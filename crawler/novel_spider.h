#pragma once
// The crawl of one book: the chapter index page, then every chapter page it links, each turned
// into a TomeloomcrawlItem by the chapter rules of the book's site. Where the site's own rule
// finds nothing on a page, the common page families take over (page_families.h), and the crawl
// log says which one read it. A list that opens with a repeated block of latest chapters loses
// that block; a chapter split over "下一页" pages is read whole; a page that only shows a
// loading placeholder is a failed chapter.
//
// The crawl parameter is "site key|novel name|index address". Nothing in it is escaped, and a
// novel name may itself hold "|", so the site key is what stands before the first "|" and the
// address what follows the last one; the name is everything between.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "advert_filter.h"
#include "common/novel_source_data.h"
#include "engine/response.h"
#include "engine/spider.h"
#include "store/book_store.h"

namespace tomeloom {

struct CrawlParameter {
    QString source;
    QString novel_name;
    QString url;
};

class NovelSpider : public Spider {
public:
    static QString spiderName() { return QStringLiteral("novel"); }

    // Throws std::invalid_argument for a parameter without two "|" or a site with no rules.
    explicit NovelSpider(const QString& par, const ChapterRuleTable& rules = crawl_source());

    QString name() const override { return spiderName(); }
    QStringList allowedDomains() const override { return allowed_domains_; }
    std::vector<Request> startRequests() override;

    void parse(const Response& response, SpiderOutput& output) const;
    void parse_info(const Response& response, int num, SpiderOutput& output) const;

    static CrawlParameter splitParameter(const QString& par);
    // The text nodes of a chapter body joined by line feeds, trimmed of white space at both ends,
    // then every advertising string removed in list order.
    static QString cleanChapterText(const QStringList& textNodes, const QStringList& adverts);

    QString source;
    QString novel_name;
    QString url;

    // Told the chapter links the index gave (those it follows) before any is requested; returns
    // the numbers of the chapters to fetch. Not set: every one.
    std::function<std::set<int>(const std::vector<store::ChapterLink>&)> chooseChapters;
    // Told of a chapter page that got no answer for good, and why.
    std::function<void(int num, const QString& reason)> chapterFailed;

private:
    struct ChapterParts;
    // Follows a chapter split over several pages to its last page, then yields it whole.
    void readNextPart(const std::shared_ptr<ChapterParts>& chapter, const Response& page,
                      SpiderOutput& output) const;

    QString cleaned(const QStringList& textNodes) const;

    ChapterRule rule_;
    AdvertFilter adverts_;
    QStringList allowed_domains_;
};

}  // namespace tomeloom
