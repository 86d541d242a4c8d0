#include "novel_spider.h"

#include <stdexcept>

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
    for (const auto& row : rules)
        allowed_domains_ << row.second.s_domain;
}

std::vector<Request> NovelSpider::startRequests() {
    std::vector<Request> requests;
    requests.push_back(Request::get(
        url, [this](const Response& response, SpiderOutput& output) { parse(response, output); }));
    return requests;
}

void NovelSpider::parse(const Response& response, SpiderOutput& output) const {
    const QStringList links = response.xpath(rule_.s_url_xpath);
    // The sites' links are written to be glued onto this prefix; linkAddress keeps that glue
    // wherever it gives a proper address and resolves the link against the index page where
    // it would not.
    const QString prefix = (rule_.s_self_url ? url : rule_.s_base_url) + rule_.s_other_str;
    const QString indexHost = hostOfUrl(url);
    const QString servedHost = hostOfUrl(response.url());
    // A book served from this machine or its network (a test site, a home server) may keep its
    // chapters there too; a book on the internet may not point into them.
    const bool indexIsLocal = isPrivateAddress(response.remoteAddress());
    // The links' texts name the chapters before their pages are read (a chapter that never
    // comes is still known by name), when the expression picks the links' addresses.
    QStringList linkTexts;
    if (chooseChapters && rule_.s_url_xpath.endsWith(QStringLiteral("/@href")))
        linkTexts = response.xpath(rule_.s_url_xpath.chopped(6));
    if (linkTexts.size() != links.size())
        linkTexts.clear();
    int num = 0;
    std::vector<store::ChapterLink> chapters;
    for (const QString& link : links) {
        ++num;
        const QString address = linkAddress(prefix, link, QString(), response.url());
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

void NovelSpider::parse_info(const Response& response, int num, SpiderOutput& output) const {
    TomeloomcrawlItem item;
    item.num = num;
    item.chapter_name = response.xpathFirst(rule_.s_chapter_name_xpath);
    // A title goes into the book and the logs as one line; whatever control characters a page
    // put into it are not the site's words.
    if (item.chapter_name)
        item.chapter_name = withoutControlCharacters(*item.chapter_name);
    item.chapter_content =
        cleanChapterText(response.xpath(rule_.s_chapter_content_xpath), rule_.s_replace);
    output.yieldItem(std::move(item));
}

QString NovelSpider::cleanChapterText(const QStringList& textNodes, const QStringList& adverts) {
    QString text = trimmed(textNodes.join(QLatin1Char('\n')));
    for (const QString& advert : adverts)
        if (!advert.isEmpty())
            text.remove(advert, Qt::CaseSensitive);
    return text;
}

}  // namespace tomeloom
