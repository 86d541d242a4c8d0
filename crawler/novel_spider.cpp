#include "crawler/novel_spider.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "crawler/page_families.h"
#include "crawler/tomeloomcrawl_item.h"
#include "engine/failure_reason.h"
#include "web/net_address.h"
#include "web/text_codec.h"
#include "web/url_resolution.h"

namespace tomeloom {
namespace {

// Unicode White_Space, plus the information separators U+001C to U+001F that the sites' text
// sometimes carries at its ends.
bool isTrimmed(QChar c) {
    const ushort u = c.unicode();
    if ((u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x20))
        return true;
    switch (u) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return u >= 0x2000 && u <= 0x200A;
    }
}

QString trimmed(const QString& text) {
    int begin = 0;
    int end = text.size();
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

const QString kLinksField = QStringLiteral("s_url_xpath");
const QString kTitleField = QStringLiteral("s_chapter_name_xpath");
const QString kTextField = QStringLiteral("s_chapter_content_xpath");

QByteArray textKey(const char* utf8, qsizetype size) {
    return QCryptographicHash::hash(QByteArray::fromRawData(utf8, static_cast<int>(size)),
                                    QCryptographicHash::Sha1);
}

}  // namespace

CrawlParameter NovelSpider::splitParameter(const QString& par) {
    const int first = par.indexOf(QLatin1Char('|'));
    const int last = par.lastIndexOf(QLatin1Char('|'));
    if (first < 0 || first == last)
        throw std::invalid_argument("crawl parameter needs a site key, a name and an address: " +
                                    par.toStdString());
    return CrawlParameter{par.left(first), par.mid(first + 1, last - first - 1), par.mid(last + 1)};
}

NovelSpider::NovelSpider(const QString& par, const ChapterRuleTable& rules)
    : NovelSpider(splitParameter(par), rules) {}

NovelSpider::NovelSpider(CrawlParameter fields, const ChapterRuleTable& rules) {
    source = std::move(fields.source);
    novel_name = std::move(fields.novel_name);
    // Spaces or a line break around the address (copied along with it) are no part of it.
    url = cleanHref(fields.url);
    const ChapterRule* rule = rules.find(source);
    if (!rule)
        throw std::invalid_argument("no chapter rules for site " + source.toStdString());
    rule_ = *rule;
    adverts_ = AdvertFilter(rule_.s_replace);
    throttle_ = ThrottleMarkers(rule_.s_throttle_markers);
    for (const auto& row : rules)
        allowed_domains_ << row.second.s_domain;
}

std::vector<Request> NovelSpider::startRequests() {
    std::vector<Request> requests;
    Request index = Request::get(
        url, [this](const Response& response, SpiderOutput& output) { parse(response, output); });
    // An index given on this machine or its network is read there; one on the internet may not
    // redirect into them, so where its chapters may be is decided by where the user pointed.
    index.refuse_private_after_public = true;
    index.on_failure = [this, host = hostOfUrl(url)](const QString& reason, FailureKind kind) {
        indexFailure_ = QStringLiteral("目录页未能读取：") + failureReason(kind, reason, host);
    };
    requests.push_back(std::move(index));
    return requests;
}

void NovelSpider::parse(const Response& response, SpiderOutput& output) const {
    QStringList links = ruleMatches(kLinksField, rule_.s_url_xpath, response, output);
    // The links' texts name the chapters before their pages are read (a chapter that never
    // comes is still known by name), when the expression picks the links' addresses.
    QStringList linkTexts;
    // The site's links are written to be glued onto its prefix; a recognised family's are plain
    // page links, resolved as a browser would.
    QString prefix = (rule_.s_self_url ? url : rule_.s_base_url) + rule_.s_other_str;
    bool recognised = false;
    if (links.isEmpty()) {
        if (std::optional<FamilyLinks> found = recogniseChapterList(response)) {
            output.note(QStringLiteral("Chapter list of %1 read as page family \"%2\" (%3 links): "
                                       "the site's rule found none")
                            .arg(response.request().describe(), found->family)
                            .arg(found->hrefs.size()));
            links = found->hrefs;
            linkTexts = found->titles;
            prefix.clear();
            recognised = true;
        }
    } else if (chooseChapters && rule_.s_url_xpath.endsWith(QStringLiteral("/@href"))) {
        linkTexts = ruleMatches(kLinksField, rule_.s_url_xpath.chopped(6), response, output);
    }
    // An index without links that is a throttle page is asked for again, like a chapter's.
    if (links.isEmpty() && throttle_.isThrottlePage(response, QString())) {
        output.warn(QStringLiteral("Index %1 is not the index (%2): it is asked for again later")
                        .arg(response.request().describe(), throttledReason()));
        output.retryLater(throttledReason());
        return;
    }
    if (linkTexts.size() != links.size())
        linkTexts.clear();

    // linkAddress keeps the site's glue wherever it gives a proper address and resolves the link
    // against the index page where it would not.
    QStringList addresses;
    for (const QString& link : links)
        addresses << linkAddress(prefix, link, QString(), response.url());
    // A list that opens with the newest chapters, which it lists again in their place, would
    // start the book with its end.
    if (const int block = latestChaptersBlock(addresses); block > 0) {
        output.note(QStringLiteral("Dropped the first %1 chapter links of %2: a block of latest "
                                   "chapters that the list repeats further down")
                        .arg(block)
                        .arg(response.request().describe()));
        addresses = addresses.mid(block);
        if (!linkTexts.isEmpty())
            linkTexts = linkTexts.mid(block);
    }
    if (recognised) {
        // A recognised list may hold a link twice (a second shape of the same list); the book
        // has each chapter once, in its first place.
        QSet<QString> seen;
        QStringList unique;
        QStringList uniqueTexts;
        for (int i = 0; i < addresses.size(); ++i) {
            if (seen.contains(addresses.at(i)))
                continue;
            seen.insert(addresses.at(i));
            unique << addresses.at(i);
            if (!linkTexts.isEmpty())
                uniqueTexts << linkTexts.at(i);
        }
        addresses = unique;
        linkTexts = uniqueTexts;
    }

    const QString indexHost = hostOfUrl(url);
    const QString servedHost = hostOfUrl(response.url());
    // A book served from this machine or its network (a test site, a home server) may keep its
    // chapters there too; a book on the internet may not point into them.
    const bool indexIsLocal = isPrivateAddress(response.remoteAddress());
    // First, so that the cover does not wait behind a long book.
    if (std::optional<Request> cover = readDetails(response, output, indexIsLocal))
        output.yieldRequest(std::move(*cover));
    int num = 0;
    std::vector<store::ChapterLink> chapters;
    for (const QString& address : addresses) {
        ++num;
        const QString host = hostOfUrl(address);
        if (host.isEmpty() ||
            (host != indexHost && host != servedHost && !hostLiesIn(host, rule_.s_domain))) {
            output.warn(QStringLiteral("Refused chapter %1 <GET %2>: its host is neither the "
                                       "index's host (%3) nor in the site's domain (%4)")
                            .arg(num)
                            .arg(Request::escapeControls(address), indexHost, rule_.s_domain));
            continue;
        }
        std::optional<QString> title;
        if (!linkTexts.isEmpty() && !trimmed(linkTexts.at(num - 1)).isEmpty())
            title = withoutControlCharacters(trimmed(linkTexts.at(num - 1)));
        chapters.push_back(store::ChapterLink{num, address, title});
    }
    std::set<int> wanted;
    if (chooseChapters)
        wanted = chooseChapters(chapters);
    for (const store::ChapterLink& chapter : chapters) {
        if (chooseChapters && !wanted.count(chapter.num))
            continue;
        const int chapterNum = chapter.num;
        const QString host = hostOfUrl(chapter.url);
        Request request = Request::get(
            chapter.url,
            [this, chapterNum](const Response& page, SpiderOutput& out) {
                parse_info(page, chapterNum, out);
            },
            true);
        if (chapterFailed)
            request.on_failure = [this, chapterNum, host](const QString& reason, FailureKind kind) {
                chapterFailed(chapterNum, failureReason(kind, reason, host));
            };
        request.refuse_private_addresses = !indexIsLocal;
        output.yieldRequest(std::move(request));
    }
}

std::optional<Request> NovelSpider::readDetails(const Response& index, SpiderOutput& output,
                                                bool indexIsLocal) const {
    if (!detailsRead)
        return std::nullopt;
    const IndexDetails found = readIndexDetails(
        [&](const QString& field, const QString& xpath) {
            return ruleMatches(field, xpath, index, output);
        },
        rule_, index.url());
    if (!detailsRead(found) || found.coverUrl.isEmpty())
        return std::nullopt;
    Request request = Request::get(
        found.coverUrl,
        [this](const Response& image, SpiderOutput& out) {
            // A server's word for what it sends proves nothing: an error page comes as
            // image/jpeg as readily as a picture does.
            const QString type = imageMediaType(image.body());
            if (type.isEmpty()) {
                out.warn(QStringLiteral("Cover %1 is no JPEG, PNG, GIF or WebP image (%2, %3 "
                                        "bytes): the book goes without it")
                             .arg(image.request().describe(),
                                  QString::fromLatin1(image.header("Content-Type")))
                             .arg(image.body().size()));
                return;
            }
            if (coverFetched)
                coverFetched(store::CoverImage{image.body(), type, image.request().url});
        },
        true);
    request.max_size = kMaxCoverBytes;
    // The same rule as for the chapters: a book on the internet may not point into this
    // machine's network, not even by a redirect.
    request.refuse_private_addresses = !indexIsLocal;
    request.refuse_private_after_public = true;
    return request;
}

// A chapter read so far: its first page's address and title, how its text was found, and the
// text of the pages read.
struct NovelSpider::ChapterParts {
    int num = 0;
    QString firstUrl;
    // The link it was asked for by: a site that sends several chapters on to one page makes
    // them all one text, which a link listed twice is not.
    QString link;
    std::optional<QString> title;
    QString family;  // empty: the site's own rule
    QStringList nodes;
    int parts = 1;
    // The cleaned text of `nodes` while the chapter is its first page only.
    QString text;
};

void NovelSpider::parse_info(const Response& response, int num, SpiderOutput& output) const {
    auto chapter = std::make_shared<ChapterParts>();
    chapter->num = num;
    chapter->firstUrl = response.url();
    chapter->link = response.request().url;
    if (const QStringList titles =
            ruleMatches(kTitleField, rule_.s_chapter_name_xpath, response, output);
        !titles.isEmpty())
        chapter->title = titles.first();
    // A title goes into the book and the logs as one line; whatever control characters a page
    // put into it are not the site's words.
    if (chapter->title)
        chapter->title = withoutControlCharacters(*chapter->title);
    chapter->nodes = ruleMatches(kTextField, rule_.s_chapter_content_xpath, response, output);

    chapter->text = cleaned(chapter->nodes);
    bool placeholder = isLoadingPlaceholder(chapter->text);
    if (trimmed(chapter->text).isEmpty() || placeholder) {
        for (const FamilyText& found : recogniseChapterText(response)) {
            QString text = cleaned(found.lines);
            if (isLoadingPlaceholder(text)) {
                placeholder = true;
                continue;
            }
            if (trimmed(text).isEmpty())
                continue;
            output.note(QStringLiteral("Chapter %1 %2 read as page family \"%3\": the site's "
                                       "rule found no text")
                            .arg(num)
                            .arg(response.request().describe(), found.family));
            chapter->family = found.family;
            chapter->nodes = found.lines;
            chapter->text = std::move(text);
            placeholder = false;
            if (!chapter->title) {
                const QString heading =
                    trimmed(response.xpathFirst(QStringLiteral("//h1")).value_or(QString()));
                if (!heading.isEmpty())
                    chapter->title = withoutControlCharacters(heading);
            }
            break;
        }
    }
    // What a page shows while a script fetches the text is no chapter text.
    if (placeholder) {
        const QString reason = QStringLiteral("the page holds only a loading placeholder");
        output.warn(QStringLiteral("Chapter %1 %2 failed: %3")
                        .arg(num)
                        .arg(response.request().describe(), reason));
        if (chapterFailed)
            chapterFailed(num, reason);
        return;
    }
    if (const Verdict verdict = judgePage(response, chapter->nodes, chapter->text);
        !verdict.reason.isEmpty()) {
        refusePage(num, response, verdict, output);
        return;
    }
    readNextPart(chapter, response, output);
}

NovelSpider::Verdict NovelSpider::judgePage(const Response& page, const QStringList& nodes,
                                            const QString& text) const {
    if (trimmed(nodes.join(QLatin1Char('\n'))).isEmpty()) {
        // Nothing the rule would find again: asking the site once more cannot help.
        if (timedOutRules_.contains(kTextField))
            return Verdict{timedOutReason(kTextField), false};
        return Verdict{throttle_.isThrottlePage(page, QString()) ? throttledReason()
                                                                 : emptyReason()};
    }
    if (throttle_.isThrottlePage(page, text))
        return Verdict{throttledReason()};
    return Verdict{};
}

void NovelSpider::refusePage(int num, const Response& page, const Verdict& verdict,
                             SpiderOutput& output) const {
    if (!verdict.askAgain) {
        output.warn(QStringLiteral("Chapter %1 %2 failed: %3")
                        .arg(num)
                        .arg(page.request().describe(), verdict.reason));
        if (chapterFailed)
            chapterFailed(num, verdict.reason);
        return;
    }
    output.warn(QStringLiteral("Chapter %1 %2 is not the chapter (%3): it is asked for again later")
                    .arg(num)
                    .arg(page.request().describe(), verdict.reason));
    output.retryLater(verdict.reason);
}

QStringList NovelSpider::ruleMatches(const QString& field, const QString& expression,
                                     const Response& page, SpiderOutput& output) const {
    if (expression.isEmpty() || timedOutRules_.contains(field))
        return {};
    try {
        return page.xpath(expression);
    } catch (const XPathBudgetExceeded&) {
        timedOutRules_.insert(field);
        output.warn(QStringLiteral("%1 on %2 (%3): the rule finds nothing for the rest of "
                                   "the crawl")
                        .arg(timedOutReason(field), page.request().describe(),
                             Request::escapeControls(expression)));
        if (ruleTimedOut)
            ruleTimedOut(field);
        return {};
    }
}

void NovelSpider::rememberChapterText(int num, const QString& url, std::string_view utf8) const {
    if (utf8.empty())
        return;
    textOwners_.insert(textKey(utf8.data(), static_cast<qsizetype>(utf8.size())),
                       TextOwner{num, url});
}

void NovelSpider::readNextPart(const std::shared_ptr<ChapterParts>& chapter, const Response& page,
                               SpiderOutput& output) const {
    constexpr int kMaxParts = 50;
    const std::optional<QString> next =
        chapter->parts < kMaxParts ? nextPartAddress(page, chapter->firstUrl, chapter->parts)
                                   : std::nullopt;
    if (!next) {
        if (chapter->parts > 1) {
            // The pages' own "continued on the next page" notes are no part of the text.
            static const QRegularExpression notice(
                QStringLiteral("本章未完|点击下一页继续|下一页继续阅读"));
            chapter->nodes.erase(
                std::remove_if(chapter->nodes.begin(), chapter->nodes.end(),
                               [](const QString& line) { return line.contains(notice); }),
                chapter->nodes.end());
            output.note(QStringLiteral("Chapter %1 joined from %2 pages")
                            .arg(chapter->num)
                            .arg(chapter->parts));
        }
        QString text = chapter->parts > 1 ? cleaned(chapter->nodes) : chapter->text;
        // An empty text (a chapter of advertising strings only) is nobody's text.
        if (!text.isEmpty()) {
            const QByteArray utf8 = text.toUtf8();
            const QByteArray key = textKey(utf8.constData(), utf8.size());
            const auto owner = textOwners_.constFind(key);
            if (owner != textOwners_.cend() && owner->num != chapter->num &&
                owner->url != chapter->link) {
                refusePage(chapter->num, page, Verdict{sameTextReason(owner->num)}, output);
                return;
            }
            if (owner == textOwners_.cend())
                textOwners_.insert(key, TextOwner{chapter->num, chapter->link});
        }
        TomeloomcrawlItem item;
        item.num = chapter->num;
        item.chapter_name = chapter->title;
        item.chapter_content = std::move(text);
        output.yieldItem(std::move(item));
        return;
    }
    Request request = Request::get(
        *next,
        [this, chapter](const Response& part, SpiderOutput& out) {
            const QStringList lines =
                chapter->family.isEmpty()
                    ? ruleMatches(kTextField, rule_.s_chapter_content_xpath, part, out)
                    : familyText(part, chapter->family);
            if (throttle_.isThrottlePage(part, cleaned(lines))) {
                refusePage(chapter->num, part, Verdict{throttledReason()}, out);
                return;
            }
            // The chapter read so far stays as it was, for this page's callback to run again
            // when the page is asked for again.
            auto longer = std::make_shared<ChapterParts>(*chapter);
            ++longer->parts;
            longer->nodes << lines;
            readNextPart(longer, part, out);
        },
        true);
    request.refuse_private_addresses = page.request().refuse_private_addresses;
    if (chapterFailed) {
        const int num = chapter->num;
        request.on_failure = [this, num, host = hostOfUrl(request.url)](const QString& reason,
                                                                        FailureKind kind) {
            chapterFailed(num,
                          QStringLiteral("本章后续分页：") + failureReason(kind, reason, host));
        };
    }
    output.yieldRequest(std::move(request));
}

QString NovelSpider::cleanChapterText(const QStringList& textNodes, const QStringList& adverts) {
    return AdvertFilter(adverts).apply(trimmed(textNodes.join(QLatin1Char('\n'))));
}

QString NovelSpider::cleaned(const QStringList& textNodes) const {
    return adverts_.apply(trimmed(textNodes.join(QLatin1Char('\n'))));
}

}  // namespace tomeloom
