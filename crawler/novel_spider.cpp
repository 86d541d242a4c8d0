#include "novel_spider.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "page_families.h"
#include "tomeloomcrawl_item.h"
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

}  // namespace

CrawlParameter NovelSpider::splitParameter(const QString& par) {
    const int first = par.indexOf(QLatin1Char('|'));
    const int last = par.lastIndexOf(QLatin1Char('|'));
    if (first < 0 || first == last)
        throw std::invalid_argument("crawl parameter needs a site key, a name and an address: " +
                                    par.toStdString());
    return CrawlParameter{par.left(first), par.mid(first + 1, last - first - 1), par.mid(last + 1)};
}

NovelSpider::NovelSpider(const QString& par, const ChapterRuleTable& rules) {
    CrawlParameter fields = splitParameter(par);
    source = std::move(fields.source);
    novel_name = std::move(fields.novel_name);
    // Spaces or a line break around the address (copied along with it) are no part of it.
    url = cleanHref(fields.url);
    const ChapterRule* rule = rules.find(source);
    if (!rule)
        throw std::invalid_argument("no chapter rules for site " + source.toStdString());
    rule_ = *rule;
    adverts_ = AdvertFilter(rule_.s_replace);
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
    requests.push_back(std::move(index));
    return requests;
}

void NovelSpider::parse(const Response& response, SpiderOutput& output) const {
    QStringList links;
    if (!rule_.s_url_xpath.isEmpty())
        links = response.xpath(rule_.s_url_xpath);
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
        linkTexts = response.xpath(rule_.s_url_xpath.chopped(6));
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
        Request request = Request::get(
            chapter.url,
            [this, chapterNum](const Response& page, SpiderOutput& out) {
                parse_info(page, chapterNum, out);
            },
            true);
        if (chapterFailed)
            request.errback = [this, chapterNum](const QString& reason) {
                chapterFailed(chapterNum, reason);
            };
        request.refuse_private_addresses = !indexIsLocal;
        output.yieldRequest(std::move(request));
    }
}

// A chapter read so far: its first page's address and title, how its text was found, and the
// text of the pages read.
struct NovelSpider::ChapterParts {
    int num = 0;
    QString firstUrl;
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
    if (!rule_.s_chapter_name_xpath.isEmpty())
        chapter->title = response.xpathFirst(rule_.s_chapter_name_xpath);
    // A title goes into the book and the logs as one line; whatever control characters a page
    // put into it are not the site's words.
    if (chapter->title)
        chapter->title = withoutControlCharacters(*chapter->title);
    if (!rule_.s_chapter_content_xpath.isEmpty())
        chapter->nodes = response.xpath(rule_.s_chapter_content_xpath);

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
    readNextPart(chapter, response, output);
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
        TomeloomcrawlItem item;
        item.num = chapter->num;
        item.chapter_name = chapter->title;
        item.chapter_content =
            chapter->parts > 1 ? cleaned(chapter->nodes) : std::move(chapter->text);
        output.yieldItem(std::move(item));
        return;
    }
    Request request = Request::get(
        *next,
        [this, chapter](const Response& part, SpiderOutput& out) {
            ++chapter->parts;
            if (!chapter->family.isEmpty())
                chapter->nodes << familyText(part, chapter->family);
            else if (!rule_.s_chapter_content_xpath.isEmpty())
                chapter->nodes << part.xpath(rule_.s_chapter_content_xpath);
            readNextPart(chapter, part, out);
        },
        true);
    request.refuse_private_addresses = page.request().refuse_private_addresses;
    if (chapterFailed) {
        const int num = chapter->num;
        request.errback = [this, num](const QString& reason) {
            chapterFailed(num, QStringLiteral("a later page of the chapter: ") + reason);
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
