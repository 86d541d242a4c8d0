/*
 * Matches a page against two fixed tables of XPath patterns, one for chapter lists and one for
 * chapter texts, and keeps no state between calls. For a list, the first family with links wins;
 * for a text, each family with text is handed back for the caller to choose from. The name in that
 * answer is the key with which familyText reads the same kind of element on a later page, whose
 * address comes from nextPartAddress. The other two functions work on addresses or text already
 * extracted and need no page.
 */
#include "crawler/page_families.h"

#include <QRegularExpression>
#include <QSet>

#include "web/url_resolution.h"

namespace tomeloom {
namespace {

// The spaces around both sides make the name match as a whole word: "content" fits class "main
// content" but not "content-box". The name goes into a quoted XPath string unescaped, so it must
// hold no single quote.
QString classIs(const char* name) {
    return QStringLiteral("contains(concat(' ', normalize-space(@class), ' '), ' %1 ')")
        .arg(QString::fromLatin1(name));
}

struct Family {
    QString name;
    QString elements;
};

// The order decides: recogniseChapterList stops at the first family that yields links.
const std::vector<Family>& listFamilies() {
    static const std::vector<Family> families = {
        {QStringLiteral("#list dl"), QStringLiteral("//*[@id='list']//dl")},
        {QStringLiteral("div.listmain dl"),
         QStringLiteral("//div[%1]//dl").arg(classIs("listmain"))},
        {QStringLiteral("ul.section-list"),
         QStringLiteral("//ul[%1]").arg(classIs("section-list"))},
        {QStringLiteral("#chapterlist"), QStringLiteral("//*[@id='chapterlist']")},
        {QStringLiteral(".chapterlist"), QStringLiteral("//*[%1]").arg(classIs("chapterlist"))},
        {QStringLiteral("dl.zjlist"), QStringLiteral("//dl[%1]").arg(classIs("zjlist"))},
    };
    return families;
}

// XPath compares ids by exact case, hence the two spellings in one entry. The broad class match
// stands last, behind the ids.
const std::vector<Family>& textFamilies() {
    static const std::vector<Family> families = {
        {QStringLiteral("#content"), QStringLiteral("//*[@id='content']")},
        {QStringLiteral("#chaptercontent"),
         QStringLiteral("//*[@id='chaptercontent' or @id='chapterContent']")},
        {QStringLiteral("#BookText"), QStringLiteral("//*[@id='BookText']")},
        {QStringLiteral("#txt"), QStringLiteral("//*[@id='txt']")},
        {QStringLiteral(".content"), QStringLiteral("//*[%1]").arg(classIs("content"))},
    };
    return families;
}

// A list's links without the block of latest chapters that stands under a "最新" heading before
// the heading of the body.
std::vector<PageLink> withoutLatestHeading(const std::vector<PageLink>& links) {
    const auto body = std::find_if(links.begin(), links.end(), [](const PageLink& link) {
        return link.heading.contains(QStringLiteral("正文"));
    });
    // Without a body heading, links under "最新" may be all the list has, so nothing is dropped.
    if (body == links.end())
        return links;
    std::vector<PageLink> out;
    // Headings 最新, 最新, 正文, 正文 leave the last two links. From the body on, links stay whatever
    // their heading says.
    for (auto it = links.begin(); it != links.end(); ++it)
        if (it >= body || !it->heading.contains(QStringLiteral("最新")))
            out.push_back(*it);
    return out;
}

QString longestLines(const std::vector<QStringList>& elements, QStringList* lines) {
    // Starting below zero lets even an empty first candidate be taken; on a tie the earlier
    // element stays. With no elements, `lines` is left untouched, so callers pass in an empty
    // list.
    qsizetype best = -1;
    for (const QStringList& candidate : elements) {
        const qsizetype size = candidate.join(QString()).size();
        if (size > best) {
            best = size;
            *lines = candidate;
        }
    }
    return lines->join(QString());
}

}  // namespace

std::optional<FamilyLinks> recogniseChapterList(const Response& page) {
    for (const Family& family : listFamilies()) {
        std::vector<PageLink> best;
        // The longest list is the book's; of equal ones the later, since latest-chapter blocks
        // come first.
        for (const std::vector<PageLink>& list : page.document().links(family.elements)) {
            // Lengths are compared after the latest links are gone: ten links with six of them
            // latest count as four.
            std::vector<PageLink> links = withoutLatestHeading(list);
            if (!links.empty() && links.size() >= best.size())
                best = std::move(links);
        }
        if (best.empty())
            continue;
        FamilyLinks found;
        found.family = family.name;
        // Both lists grow together, so a title and its address share an index.
        for (const PageLink& link : best) {
            found.hrefs << link.href;
            found.titles << link.text.simplified();
        }
        return found;
    }
    return std::nullopt;
}

std::vector<FamilyText> recogniseChapterText(const Response& page) {
    std::vector<FamilyText> out;
    for (const Family& family : textFamilies()) {
        QStringList lines;
        if (!longestLines(page.document().paragraphs(family.elements), &lines).isEmpty())
            out.push_back(FamilyText{family.name, lines});
    }
    return out;
}

// A name that is not in the table gives an empty list, as does a page without that element.
QStringList familyText(const Response& page, const QString& family) {
    for (const Family& known : textFamilies())
        if (known.name == family) {
            QStringList lines;
            longestLines(page.document().paragraphs(known.elements), &lines);
            return lines;
        }
    return {};
}

int latestChaptersBlock(const QStringList& addresses) {
    // The candidate block: the leading links that each come again later.
    int block = 0;
    // The search starts behind the link itself, so a hit is always above 0 and a miss is -1. For
    // 9, 8, 7, 1, 2, 7, 8, 9 the run stops at 1, giving a block of 3.
    while (block < addresses.size() && addresses.indexOf(addresses.at(block), block + 1) > 0)
        ++block;
    // Shrunk until every link of it comes again after it, not only inside it.
    for (; block >= 2; --block) {
        bool repeated = true;
        for (int i = 0; i < block && repeated; ++i)
            repeated = addresses.indexOf(addresses.at(i), block) >= 0;
        if (repeated)
            return block;
    }
    // A run of one also ends here: in a, b, c, a only the first link repeats, which is no block.
    return 0;
}

bool isLoadingPlaceholder(const QString& text) {
    // A placeholder is a few words; a chapter is not.
    if (text.size() > 64)
        return false;
    // Anchored at both ends, so a short sentence that merely mentions loading does not match.
    static const QRegularExpression placeholder(
        QStringLiteral("^(章节内容|内容|章节)?(正在)?加载中?(，?请稍[候后等])?$"));
    // Dropping spaces, punctuation and symbols turns "正在加载中，请稍候……" into "正在加载中请稍候", which the
    // pattern accepts.
    QString bare;
    for (const QChar c : text)
        if (!c.isSpace() && !c.isPunct() && !c.isSymbol())
            bare += c;
    return !bare.isEmpty() && bare.contains(QStringLiteral("加载")) &&
           placeholder.match(bare).hasMatch();
}

std::optional<QString> nextPartAddress(const Response& page, const QString& firstPartUrl,
                                       int part) {
    const QString first = firstPartUrl.section(QLatin1Char('#'), 0, 0);
    const int slash = first.lastIndexOf(QLatin1Char('/'));
    const int dot = first.lastIndexOf(QLatin1Char('.'));
    // The part number goes before the extension, so the last dot must lie in the file name:
    // "/12/345.html" qualifies, while "/12/345" or an address with a query does not.
    if (first.contains(QLatin1Char('?')) || dot <= slash)
        return std::nullopt;
    // For "/12/345.html" this accepts "/12/345_2.html" but not "/12/346.html", so a "下一页" link
    // that leads to the next chapter ends this one.
    const QRegularExpression next(QRegularExpression::escape(first.left(dot)) +
                                  QStringLiteral("_(\\d+)") +
                                  QRegularExpression::escape(first.mid(dot)) + QStringLiteral("$"));
    for (const QString& href :
         page.xpath(QStringLiteral("//a[contains(normalize-space(.), '下一页')]/@href"))) {
        const QString address = linkAddress(QString(), href, QString(), page.url());
        const QRegularExpressionMatch match = next.match(address.section(QLatin1Char('#'), 0, 0));
        // Demanding a higher number keeps the parts moving forward: at part 2, a link to "_2" or
        // "_1" is passed over and "_3" is taken. Digits too large for an int read as 0 and are
        // refused too.
        if (match.hasMatch() && match.captured(1).toInt() > part)
            return address;
    }
    return std::nullopt;
}

}  // namespace tomeloom
