// Deterministic book content: titles, paragraphs and where each site's advertising lands.
#include "common/novel_source_data.h"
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
bool lineBreakInsideNode(Site site) {
    return site == Site::Mianhuatang || site == Site::Qiushu || site == Site::Dingdian;
}

const QStringList& adsOf(Site site) {
    return tomeloom::crawl_source().find(siteKey(site))->s_replace;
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
    if (book.scriptChapters.count(n))
        return {};
    const int seed = seedOf(book.name) + n;
    QStringList paragraphs;
    for (int k = 0; k < book.paragraphs; ++k) {
        QString p = sentence(seed + 3 * k) + sentence(seed + 7 * k + 1);
        if (k == 0)
            p += QStringLiteral("这是第%1天。").arg(n);
        paragraphs << QStringLiteral("\u3000\u3000") + p;
    }
    const QStringList& ads = adsOf(book.site);
    if (!ads.isEmpty()) {
        QString banner = ads.at((book.id + n) % ads.size());
        if (ads.size() == 2)  // a banner that frames the book's name
            banner = ads.at(0) + book.name + ads.at(1);
        switch (n % 3) {
            case 1:  // a banner line of its own inside the text
                paragraphs.insert(qMin(2, static_cast<int>(paragraphs.size())),
                                  QStringLiteral("\u3000\u3000") + banner);
                break;
            case 2:  // a banner as the very last line
                paragraphs << banner;
                break;
            default: {
                // A banner that the page split over two lines: only its fragments can catch it.
                QString whole, tail;
                for (const QString& ad : ads) {
                    for (const QString& fragment : ads)
                        if (ad != fragment && ad.endsWith(fragment)) {
                            whole = ad;
                            tail = fragment;
                        }
                    if (!whole.isEmpty())
                        break;
                }
                if (!whole.isEmpty() && paragraphs.size() >= 2) {
                    paragraphs[0] += whole.left(whole.size() - tail.size());
                    paragraphs[1] = tail + paragraphs[1];
                    paragraphs.last() += QStringLiteral("(未完待续。)");
                } else if (!paragraphs.isEmpty()) {
                    paragraphs[0].insert(paragraphs[0].size() / 2, banner);
                }
            }
        }
    }
    QStringList nodes;
    for (int k = 0; k < paragraphs.size(); ++k) {
        QString node = paragraphs[k];
        if (lineBreakInsideNode(book.site)) {
            node.prepend(QLatin1Char('\n'));
            if (k == paragraphs.size() - 1)
                node.append(QLatin1Char('\n'));
        }
        nodes << node;
    }
    return nodes;
}

}  // namespace fakesite
