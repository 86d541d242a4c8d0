// Deterministic book content: titles, paragraphs and where each site's advertising lands.
//
// The chapter text a clean crawl should give is written here from what the page was made of:
// the story paragraphs, and in place of each advertising string the part of it that the cleaning
// is known to leave, as stated by hand in the tables below. Nothing here runs a cleaning of its
// own over the page.
#include "tests/fakesite/site_pages.h"

#include <QCryptographicHash>

namespace fakesite {
namespace {

QString u(const char* text) {
    return QString::fromUtf8(text);
}

// None of these holds a string of any advertising list, so whatever is left after cleaning is
// exactly the story text.
const char* const kSentences[] = {
    "夜色渐深，山门外的石阶上落满了枯叶。",
    "少年握紧了手中的长剑，目光落在远处的灯火上。",
    "风从谷口吹来，带着几分寒意，也带着隐约的药香。",
    "他想起师父临走前说过的话，心中一阵酸楚。",
    "城中的客栈早已客满，掌柜却还是替他们腾出了一间屋子。",
    "雨下了整整三天，河水涨过了青石桥的桥面。",
    "老人笑了笑，没有再说什么，只是把茶碗推到他面前。",
    "远处传来钟声，一下又一下，像是在催促着什么。",
    "她低头看着掌心的玉佩，那上面的纹路竟在微微发光。",
    "众人面面相觑，谁也不敢先开口。",
    "天边泛起鱼肚白，新的一天终于到来。",
    "他深吸一口气，推开了那扇尘封已久的木门。",
};
const char* const kTitleWords[] = {"初入山门", "夜雨", "故人", "剑鸣", "归途",
                                   "风起",     "迷雾", "旧事", "长夜", "破晓"};

// An advertising string as a site prints it, and what of it stays in the text once the site's
// list has been cut out. "{name}" stands for the book's name.
struct Banner {
    const char* text;
    const char* leftover;
};

// What each site prints. All but the framing banner of 全本小说网 are strings of the site's list
// as they stand, so nothing of them stays.
const Banner kMianhuatangBanners[] = {
    {"棉花糖小说网\u00A0www.mianhuatang.la\u00A0最快更新，无弹窗阅读请收藏棉花糖小说网。", ""},
    {"【棉花糖小说网\u00A0Www.MianHuaTang.La】", ""},
    {"本章节由棉花糖小说网提供，请勿转载", ""},
    {"本书由求书网首发，请勿转载！", ""},
};
const Banner kBiqugeLaBanners[] = {
    {"一秒记住，精彩小说随时阅读，手机用户请访问。", ""},
};
const Banner kQiushuBanners[] = {
    {"天才一秒记住本站地址：[求书网]\u00A0http://www.qiushu.cc\u00A0最快更新！无广告！", ""},
    {"手机用户请浏览m.qiushu.cc阅读，更优质的阅读体验。", ""},
    {"请记住本书首发域名：www.qiushu.cc。求书网手机版阅读网址：m.qiushu.cc", ""},
    {"本书由求书网首发，请勿转载！", ""},
};
const Banner kBiqugeBizBanners[] = {
    {"一秒记住【笔趣阁\u00A0www.biquge.biz】，精彩小说无弹窗免费阅读！", ""},
};
// The list holds the two halves of the frame, not the name it frames.
const Banner kQuanbenBanners[] = {
    {"全本小说网 www.qb5.tw，最快更新{name}最新章节！", "{name}"},
};

// A banner that the page split over two lines, and the "to be continued" mark that comes with
// it at the chapter's end. The list holds the whole banner and its tail but not its head alone:
// only the tail and the address inside the head are cut, the rest of the head stays.
struct SplitBanner {
    Banner head;
    Banner tail;
    Banner mark;
};
const SplitBanner kQiushuSplit = {
    {"[\u00A0最好的小说阅读网\u00A0Www.QiuShu.Cc\u00A0", "[\u00A0最好的小说阅读网\u00A0\u00A0"},
    {"想看的书几乎都有啊，比一般的小说网站要稳定很多更新还快，全文字的没有广告。]", ""},
    {"(未完待续。)", ""},
};

struct SiteAdverts {
    const Banner* banners = nullptr;
    int count = 0;
    const SplitBanner* split = nullptr;
};

template <int N>
SiteAdverts adverts(const Banner (&banners)[N], const SplitBanner* split = nullptr) {
    return {banners, N, split};
}

SiteAdverts advertsOf(Site site) {
    switch (site) {
        case Site::Mianhuatang:
            return adverts(kMianhuatangBanners, &kQiushuSplit);
        case Site::BiqugeLa:
            return adverts(kBiqugeLaBanners);
        case Site::Qiushu:
            return adverts(kQiushuBanners, &kQiushuSplit);
        case Site::BiqugeBiz:
            return adverts(kBiqugeBizBanners);
        case Site::Quanben:
            return adverts(kQuanbenBanners);
        case Site::Dingdian:  // its list is empty: it prints none
            break;
    }
    return {};
}

int seedOf(const QString& text) {
    const QByteArray digest =
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).left(3);
    return (static_cast<unsigned char>(digest[0]) << 16) |
           (static_cast<unsigned char>(digest[1]) << 8) | static_cast<unsigned char>(digest[2]);
}

QString sentence(int i) {
    constexpr int count = sizeof(kSentences) / sizeof(kSentences[0]);
    return u(kSentences[((i % count) + count) % count]);
}

// Paragraph texts that indent with U+3000 like the sites do, or carry their line break inside
// the text node, depending on how the site writes its chapter body.
bool lineBreakInsideNode(const BookInfo& book) {
    if (book.shape.text != TextShape::Site)  // the family pages put every line in its own place
        return false;
    return book.site == Site::Mianhuatang || book.site == Site::Qiushu ||
           book.site == Site::Dingdian;
}

const QString kIndent = QStringLiteral("\u3000\u3000");

// One line of the chapter body: as the page prints it, and as it reads once cleaned.
struct Line {
    QString page;
    QString clean;
};

struct Chapter {
    QStringList nodes;
    QString expected;
};

Chapter makeChapter(const BookInfo& book, int n) {
    if (book.scriptChapters.count(n))
        return {};
    const int seed = seedOf(book.name) + n;
    std::vector<Line> lines;
    for (int k = 0; k < book.paragraphs; ++k) {
        QString p = kIndent + sentence(seed + 3 * k) + sentence(seed + 7 * k + 1);
        if (k == 0)
            p += QStringLiteral("这是第%1天。").arg(n);
        lines.push_back({p, p});
    }
    const SiteAdverts ads = advertsOf(book.site);
    auto filled = [&](const char* text) {
        return u(text).replace(QStringLiteral("{name}"), book.name);
    };
    if (ads.count > 0 && !lines.empty()) {
        const Banner& banner = ads.banners[(book.id + n) % ads.count];
        switch (n % 3) {
            case 1: {  // a banner line of its own inside the text
                const auto at = lines.begin() + std::min<std::size_t>(2, lines.size());
                lines.insert(at,
                             {kIndent + filled(banner.text), kIndent + filled(banner.leftover)});
                break;
            }
            case 2:  // a banner as the very last line, unindented
                lines.push_back({filled(banner.text), filled(banner.leftover)});
                break;
            default:
                if (ads.split && lines.size() >= 2) {
                    // Split over the first two lines; the mark ends the last one.
                    lines[0].page += filled(ads.split->head.text);
                    lines[0].clean += filled(ads.split->head.leftover);
                    lines[1].page.prepend(filled(ads.split->tail.text));
                    lines[1].clean.prepend(filled(ads.split->tail.leftover));
                    lines.back().page += filled(ads.split->mark.text);
                    lines.back().clean += filled(ads.split->mark.leftover);
                } else {  // in the middle of the first line
                    const int middle = static_cast<int>(lines[0].page.size()) / 2;
                    lines[0].page.insert(middle, filled(banner.text));
                    lines[0].clean.insert(middle, filled(banner.leftover));
                }
        }
    }

    // Where the site breaks lines inside its text nodes, every line comes with its own line
    // break before it (and the last one after it too), so a blank line parts the lines.
    const bool inside = lineBreakInsideNode(book);
    Chapter chapter;
    QStringList clean;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        QString node = lines[k].page;
        if (inside) {
            node.prepend(QLatin1Char('\n'));
            if (k + 1 == lines.size())
                node.append(QLatin1Char('\n'));
        }
        chapter.nodes << node;
        clean << lines[k].clean;
    }
    // The text starts at the first line's story text: the line breaks and the indent before it
    // go, and so do the line breaks after the last line. Those before a last line that was all
    // advertising stay: they came before it was cut.
    if (!clean.isEmpty() && clean.front().startsWith(kIndent))
        clean.front().remove(0, kIndent.size());
    chapter.expected = clean.join(inside ? QStringLiteral("\n\n") : QStringLiteral("\n"));
    return chapter;
}

}  // namespace

QString chapterTitle(const BookInfo& book, int n) {
    constexpr int count = sizeof(kTitleWords) / sizeof(kTitleWords[0]);
    return QStringLiteral("第%1章 %2").arg(n).arg(u(kTitleWords[(seedOf(book.name) + n) % count]));
}

QString updateTime(const BookInfo& book) {
    const int day = 1 + seedOf(book.name) % 28;
    if (book.site == Site::Qiushu)  // the site prints the date alone, behind the author
        return QStringLiteral("2024-05-%1").arg(day, 2, 10, QLatin1Char('0'));
    return QStringLiteral("2024-05-%1 08:%2").arg(day, 2, 10, QLatin1Char('0')).arg(day + 10);
}

QStringList chapterNodes(const BookInfo& book, int n) {
    return makeChapter(book, n).nodes;
}

QString cleanedChapterText(const BookInfo& book, int n) {
    return makeChapter(book, n).expected;
}

}  // namespace fakesite
