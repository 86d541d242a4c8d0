#pragma once
// The crawl of one book: the chapter index page, then every chapter page it links, each turned
// into a TomeloomcrawlItem by the chapter rules of the book's site. Where the site's own rule
// finds nothing on a page, the common page families take over (page_families.h), and the crawl
// log says which one read it. A list that opens with a repeated block of latest chapters loses
// that block; a chapter split over "下一页" pages is read whole; a page that only shows a
// loading placeholder is a failed chapter. What the index says of the book itself (author,
// status, blurb, cover: book_details.h) goes to whoever asked for it, with the cover fetched in
// the same crawl, never from this machine's network for a book on the internet.
//
// A page that answered 200 but holds no chapter is asked for again later, as a refusal of the
// host, and never becomes the chapter's text: one whose text came out empty, a throttle or
// challenge page (throttle_markers.h), and one that gives, byte for byte, the text of another
// chapter of the book (of this crawl or of the store; a link listed twice is one page, not two
// chapters). When the engine gives up on it, the chapter fails with the reason. A rule that runs
// out of its XPath budget (html_document.h) finds nothing, there and on every later page of the
// crawl, and says so in the crawl log.
//
// The crawl parameter is "site key|novel name|index address". Nothing in it is escaped, and a
// novel name may itself hold "|", so the site key is what stands before the first "|" and the
// address what follows the last one; the name is everything between.
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "catalogue/novel_source_data.h"
#include "crawler/advert_filter.h"
#include "crawler/book_details.h"
#include "crawler/throttle_markers.h"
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

    // The book to crawl; throws std::invalid_argument for a site with no rules.
    explicit NovelSpider(CrawlParameter book, const ChapterRuleTable& rules = crawl_source());
    // The same from "site|name|url"; throws std::invalid_argument for a parameter without two
    // "|" too.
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
    // Told what the index page says of the book before any chapter is requested; returns whether
    // the cover it names is wanted. Not set: the details are not read.
    std::function<bool(const IndexDetails&)> detailsRead;
    // Told the cover once it came and its bytes are an image.
    std::function<void(const store::CoverImage&)> coverFetched;
    // Told the rule (by its field name) that ran out of its budget, once per rule and crawl.
    std::function<void(const QString& field)> ruleTimedOut;

    // Why the chapter index could not be read, once the crawl has given up on it; empty while it
    // has not failed.
    const QString& indexFailure() const { return indexFailure_; }

    // A chapter the book already holds, by its UTF-8 text: another chapter that comes with the
    // same text is the site's fault, not the book's.
    void rememberChapterText(int num, const QString& url, std::string_view utf8) const;

    // The reasons a chapter fails with when its page is not the chapter.
    static QString throttledReason() { return QStringLiteral("网站返回了限流页面"); }
    static QString emptyReason() { return QStringLiteral("页面没有正文"); }
    static QString sameTextReason(int num) { return QStringLiteral("与第%1章内容相同").arg(num); }
    static QString timedOutReason(const QString& field) {
        return QStringLiteral("规则执行超时：") + field;
    }

private:
    struct ChapterParts;
    // Follows a chapter split over several pages to its last page, then yields it whole.
    void readNextPart(const std::shared_ptr<ChapterParts>& chapter, const Response& page,
                      SpiderOutput& output) const;

    QString cleaned(const QStringList& textNodes) const;
    // Tells detailsRead what the index says of the book; the request of the cover it wants,
    // if any.
    std::optional<Request> readDetails(const Response& index, SpiderOutput& output,
                                       bool indexIsLocal) const;
    // The matches of the rule `field` on `page`; none once the rule has run out of its budget.
    QStringList ruleMatches(const QString& field, const QString& expression, const Response& page,
                            SpiderOutput& output) const;
    // Why the page of a chapter is not the chapter (an empty reason: it is), and whether asking
    // again may help.
    struct Verdict {
        QString reason;
        bool askAgain = true;
    };
    Verdict judgePage(const Response& page, const QStringList& nodes, const QString& text) const;
    // Ends a chapter whose page was judged no chapter: asked again later, or failed at once.
    void refusePage(int num, const Response& page, const Verdict& verdict,
                    SpiderOutput& output) const;

    ChapterRule rule_;
    AdvertFilter adverts_;
    ThrottleMarkers throttle_;
    QStringList allowed_domains_;
    // What the spider learns while the crawl runs, on the engine's one thread.
    struct TextOwner {
        int num = 0;
        QString url;
    };
    mutable QHash<QByteArray, TextOwner> textOwners_;  // by the SHA-1 of the text's UTF-8
    mutable QSet<QString> timedOutRules_;
    QString indexFailure_;
};

}  // namespace tomeloom
