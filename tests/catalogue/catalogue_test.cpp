/*
 * Checks the search table and the crawl table as data, without fetching a page. Some tests walk
 * every row and hold it to general rules, such as which fields must be filled and how addresses
 * may end; others pin the values of single sites. Since a site has a row in each table under the
 * same key, several tests compare the two rows or build an expected value of one from the other.
 * Hosts are mostly read out of the table itself, so the tests fix how addresses are built rather
 * than which host serves them. The advertising lists are checked for order as well as content,
 * because their strings are removed one after another.
 */
#include "catalogue/novel_source_data.h"

#include <gtest/gtest.h>
#include <QRegularExpression>

namespace tomeloom {
namespace {

const QStringList kSearchOrder = {QStringLiteral("棉花糖"),     QStringLiteral("笔趣阁_la"),
                                  QStringLiteral("求书网"),     QStringLiteral("顶点小说"),
                                  QStringLiteral("笔趣阁_biz"), QStringLiteral("全本小说网")};
// The same six keys as above in another order: 棉花糖 stands third here and first there. The orders
// are compared as they are, so moving a row in either table fails the test.
const QStringList kCrawlOrder = {QStringLiteral("笔趣阁_la"),  QStringLiteral("求书网"),
                                 QStringLiteral("棉花糖"),     QStringLiteral("顶点小说"),
                                 QStringLiteral("笔趣阁_biz"), QStringLiteral("全本小说网")};

std::string str(const QString& s) {
    return s.toStdString();
}

QString hostOf(const QString& url) {
    const int start = url.indexOf(QStringLiteral("://")) + 3;
    const int end = url.indexOf(QLatin1Char('/'), start);
    return url.mid(start, end < 0 ? -1 : end - start);
}

TEST(Catalogue, TablesHoldTheSixSitesInTheirOrders) {
    EXPECT_EQ(novel_source().keys(), kSearchOrder);
    EXPECT_EQ(crawl_source().keys(), kCrawlOrder);
    for (const QString& key : kSearchOrder) {
        EXPECT_NE(novel_source().find(key), nullptr) << str(key);
        EXPECT_NE(crawl_source().find(key), nullptr) << str(key);
    }
    // This is the beginning of two real keys, so finding nothing shows that a lookup needs the
    // whole key.
    EXPECT_EQ(novel_source().find(QStringLiteral("笔趣阁")), nullptr);
}

TEST(Catalogue, SearchRowsAreComplete) {
    for (const auto& [key, r] : novel_source()) {
        SCOPED_TRACE(str(key));
        EXPECT_TRUE(r.re_method == QStringLiteral("get") || r.re_method == QStringLiteral("post"));
        EXPECT_TRUE(r.html_coding == QStringLiteral("utf-8") ||
                    r.html_coding == QStringLiteral("gbk"));
        EXPECT_FALSE(r.re_field.isEmpty());
        EXPECT_FALSE(r.novel_list_name_xpath.isEmpty());
        EXPECT_FALSE(r.novel_list_url_xpath.isEmpty());
        EXPECT_FALSE(r.novel_author_xpath.isEmpty());
        EXPECT_FALSE(r.novel_latestChapter_xpath.isEmpty());
        // A get address has one {} for the field and keyword, and a second one if it takes a page
        // number. A post address has none, because the pair travels in the body.
        const int placeholders = r.re_url.count(QStringLiteral("{}"));
        if (r.re_method == QStringLiteral("get"))
            EXPECT_TRUE(placeholders == 1 || placeholders == 2);
        else
            EXPECT_EQ(placeholders, 0);
        // Paging needs a page number in the address.
        if (!r.isPaging.empty()) {
            EXPECT_EQ(placeholders, 2);
            EXPECT_FALSE(r.isPaging.page_xpath.isEmpty());
            EXPECT_FALSE(r.isPaging.code_reg.isEmpty());
        }
        if (!r.base_url.isEmpty()) {
            // A base ending in a slash expects a bare book number after it, and then a suffix has
            // to close the address.
            EXPECT_FALSE(r.base_url.endsWith(QLatin1Char('/')) && r.other_str.isEmpty());
        }
    }
}

// Values that the sites fix and that the search job relies on, per site.
TEST(Catalogue, SearchRequestsOfEverySite) {
    struct Row {
        const char* key;
        const char* method;
        const char* coding;
        const char* scheme;
        // Everything after the host, with the {} still unfilled.
        const char* pathAndQuery;
        const char* field;
        bool isByte;
        bool paging;
    };
    const Row rows[] = {
        {"棉花糖", "post", "utf-8", "http", "/search.php", "searchkey", false, false},
        {"笔趣阁_la", "get", "utf-8", "https", "/ar.php?{}", "keyWord", false, false},
        {"求书网", "post", "utf-8", "http", "/search.php", "searchkey", false, false},
        {"顶点小说", "post", "utf-8", "https", "/s.php", "keyword", false, false},
        {"笔趣阁_biz", "get", "utf-8", "https", "/search.php?{}&p={}", "q", false, true},
        {"全本小说网", "get", "gbk", "https",
         "/modules/article/search.php?searchtype=articlename&{}&page={}", "searchkey", true, true},
    };
    for (const Row& row : rows) {
        const QString key = QString::fromUtf8(row.key);
        SCOPED_TRACE(row.key);
        const SearchRule& r = *novel_source().find(key);
        EXPECT_EQ(str(r.re_method), row.method);
        EXPECT_EQ(str(r.html_coding), row.coding);
        EXPECT_TRUE(r.re_url.startsWith(QString::fromUtf8(row.scheme) + QStringLiteral("://")));
        const QString host = hostOf(r.re_url);
        EXPECT_FALSE(host.isEmpty());
        // The host comes from the row under test, so this comparison pins scheme, path and query
        // and leaves the host open.
        EXPECT_EQ(str(r.re_url), std::string(row.scheme) + "://" + str(host) + row.pathAndQuery);
        EXPECT_EQ(str(r.re_field), row.field);
        EXPECT_EQ(r.isByte, row.isByte);
        EXPECT_EQ(!r.isPaging.empty(), row.paging);
    }
}

TEST(Catalogue, HitLinksAndHosts) {
    const SearchRule& mht = *novel_source().find(QStringLiteral("棉花糖"));
    // With no base and no suffix, this site's hit links are used just as the page gives them.
    EXPECT_TRUE(mht.base_url.isEmpty());
    EXPECT_TRUE(mht.other_str.isEmpty());
    for (const char* key : {"笔趣阁_la", "求书网", "笔趣阁_biz", "全本小说网"}) {
        SCOPED_TRACE(key);
        const SearchRule& r = *novel_source().find(QString::fromUtf8(key));
        const ChapterRule& c = *crawl_source().find(QString::fromUtf8(key));
        EXPECT_EQ(hostOf(r.base_url), hostOf(r.re_url));
        // The section before the first slash is "https:", so the left side rebuilds scheme and
        // host alone. Equality therefore means that the base has no path and no closing slash.
        EXPECT_EQ(
            r.base_url.section(QLatin1Char('/'), 0, 0) + QStringLiteral("//") + hostOf(r.base_url),
            r.base_url);
        EXPECT_TRUE(r.other_str.isEmpty());
        EXPECT_TRUE(r.dispose_url.isEmpty());
        // A site that joins chapter links to the index address has no base to compare.
        if (!c.s_self_url) {
            EXPECT_EQ(str(c.s_base_url), str(r.base_url));
        }
    }
    // 顶点小说 searches on a host of its own and builds the index address from the book number.
    const SearchRule& dd = *novel_source().find(QStringLiteral("顶点小说"));
    const ChapterRule& ddc = *crawl_source().find(QStringLiteral("顶点小说"));
    EXPECT_NE(hostOf(dd.re_url), hostOf(dd.base_url));
    EXPECT_EQ(str(dd.base_url), "https://" + str(hostOf(dd.base_url)) + "/xstxt/");
    EXPECT_EQ(str(dd.dispose_url), "/(\\w*)\\.");
    EXPECT_EQ(str(dd.other_str), "/");
    EXPECT_EQ(str(ddc.s_base_url), "https://" + str(hostOf(dd.base_url)));
    EXPECT_TRUE(dd.novel_updateTime_xpath.isEmpty());

    const SearchRule& qs = *novel_source().find(QStringLiteral("求书网"));
    // Author and update time are read from the same text, and the two patterns below each cut
    // their own part out of it.
    EXPECT_EQ(qs.novel_updateTime_xpath, qs.novel_author_xpath);
    EXPECT_EQ(str(qs.dispose_author), "作者：(.*) ");
    EXPECT_EQ(str(qs.dispose_updateTime), "更新时间：(.*)");
    EXPECT_EQ(str(qs.dispose_name), "《(.*)》");
}

TEST(Catalogue, ChapterRowsAreComplete) {
    for (const auto& [key, c] : crawl_source()) {
        SCOPED_TRACE(str(key));
        EXPECT_FALSE(c.s_domain.isEmpty());
        EXPECT_FALSE(c.s_domain.contains(QLatin1Char('/')));
        EXPECT_FALSE(c.s_domain.contains(QLatin1Char(':')));
        EXPECT_FALSE(c.s_url_xpath.isEmpty());
        EXPECT_FALSE(c.s_chapter_name_xpath.isEmpty());
        EXPECT_FALSE(c.s_chapter_content_xpath.isEmpty());
        // The two ways of building a chapter address exclude each other: links joined to the index
        // address leave the base empty, the others need an https base.
        if (c.s_self_url) {
            EXPECT_TRUE(c.s_base_url.isEmpty());
        } else {
            EXPECT_TRUE(c.s_base_url.startsWith(QStringLiteral("https://")));
            // Links follow the base directly on these sites, so they bring their own leading
            // slash.
            EXPECT_FALSE(c.s_base_url.endsWith(QLatin1Char('/')));
            EXPECT_TRUE(hostOf(c.s_base_url).endsWith(c.s_domain));
        }
    }
    EXPECT_EQ(str(crawl_source().find(QStringLiteral("求书网"))->s_other_str), "/");
    for (const char* key : {"笔趣阁_la", "棉花糖", "顶点小说", "笔趣阁_biz", "全本小说网"})
        EXPECT_TRUE(crawl_source().find(QString::fromUtf8(key))->s_other_str.isEmpty()) << key;
    EXPECT_TRUE(crawl_source().find(QStringLiteral("求书网"))->s_self_url);
    EXPECT_TRUE(crawl_source().find(QStringLiteral("棉花糖"))->s_self_url);
}

TEST(Catalogue, AdvertisingListsHaveTheirSizes) {
    // The counts hang together: 棉花糖 has its own 7 strings plus the 54 of 求书网, which makes 61. A
    // string added to the shared list changes both numbers.
    const struct {
        const char* key;
        int count;
    } sizes[] = {{"笔趣阁_la", 1}, {"求书网", 54},    {"棉花糖", 61},
                 {"顶点小说", 0},  {"笔趣阁_biz", 1}, {"全本小说网", 2}};
    for (const auto& s : sizes)
        EXPECT_EQ(crawl_source().find(QString::fromUtf8(s.key))->s_replace.size(), s.count)
            << s.key;

    EXPECT_EQ(str(crawl_source().find(QStringLiteral("笔趣阁_la"))->s_replace.front()),
              "一秒记住，精彩小说随时阅读，手机用户请访问。");
    const QStringList qb = crawl_source().find(QStringLiteral("全本小说网"))->s_replace;
    EXPECT_EQ(str(qb.at(1)), "最新章节！");
    EXPECT_TRUE(qb.at(0).contains(QStringLiteral("全本小说网")));
    EXPECT_TRUE(
        qb.at(0).contains(hostOf(novel_source().find(QStringLiteral("全本小说网"))->base_url)));
    const QString bizHost = hostOf(novel_source().find(QStringLiteral("笔趣阁_biz"))->base_url);
    EXPECT_TRUE(
        crawl_source().find(QStringLiteral("笔趣阁_biz"))->s_replace.front().contains(bizHost));

    // 棉花糖: seven of its own, then the whole list of 求书网 in the same order.
    const QStringList qs = crawl_source().find(QStringLiteral("求书网"))->s_replace;
    const QStringList mht = crawl_source().find(QStringLiteral("棉花糖"))->s_replace;
    EXPECT_EQ(mht.mid(7), qs);
    for (const QString& own : mht.mid(0, 7))
        EXPECT_FALSE(qs.contains(own)) << str(own);
    QStringList unique = qs;
    // The return value is the number of entries taken out, so 0 means that no string occurs twice.
    EXPECT_EQ(unique.removeDuplicates(), 0);
}

TEST(Catalogue, NamedBannersStandInOrderAfterTheirWholeBanners) {
    const QStringList qs = crawl_source().find(QStringLiteral("求书网"))->s_replace;
    const QStringList named = {
        QStringLiteral("(未完待续。)"), QStringLiteral("请用搜索引擎完美，各种小说任你观看"),
        QStringLiteral("想看的书几乎都有啊，比一般的小说网站要稳定很多更新还快，"
                       "全文字的没有广告。]"),
        QStringLiteral("无弹窗，最喜欢这种网站了，一定要好评]"), QStringLiteral("：访问网站")};
    // Starts below the first index, so that a banner at position 0 still counts as later.
    int previous = -1;
    for (const QString& s : named) {
        const int at = qs.indexOf(s);
        ASSERT_GE(at, 0) << str(s);
        EXPECT_GT(at, previous) << str(s);
        previous = at;
    }
    // The third and fourth are the tails of longer banners that come earlier.
    for (int i : {2, 3}) {
        const int at = qs.indexOf(named[i]);
        bool wholeEarlier = false;
        // Looks only at entries before the tail, and only at strictly longer ones. Were the tail
        // removed first, the whole banner would no longer match and its front part would stay in
        // the text.
        for (int k = 0; k < at; ++k)
            wholeEarlier |= qs[k].endsWith(named[i]) && qs[k].size() > named[i].size();
        EXPECT_TRUE(wholeEarlier) << str(named[i]);
    }
    // Banners name hosts in several letter cases and many hold a no-break space.
    int withNbsp = 0;
    for (const QString& s : qs)
        withNbsp += s.contains(QChar(0x00A0)) ? 1 : 0;
    EXPECT_GE(withNbsp, 10);
    // This looks for whole entries and minds letter case, so each spelling has to be an entry of
    // its own.
    EXPECT_TRUE(qs.contains(QStringLiteral("www.qiushu.cc")));
    EXPECT_TRUE(qs.contains(QStringLiteral("WWW.QIUSHU.CC")));
    EXPECT_TRUE(qs.contains(QStringLiteral("Www.QiuShu.Cc")));
}

// Removal runs in list order, so a string must come before every string it contains.
TEST(Catalogue, ContainingStringsComeFirstInEveryList) {
    for (const auto& [key, c] : crawl_source()) {
        const QStringList& list = c.s_replace;
        // Each string is held against all later ones. With "ab" before "abc", removing "ab" would
        // leave a stray "c" that the second entry no longer matches. As a string contains itself,
        // a repeated entry fails here too.
        for (int i = 0; i < list.size(); ++i) {
            EXPECT_FALSE(list[i].isEmpty()) << str(key) << " " << i;
            for (int j = i + 1; j < list.size(); ++j)
                EXPECT_FALSE(list[j].contains(list[i]))
                    << str(key) << ": \"" << str(list[j]) << "\" (" << j << ") contains \""
                    << str(list[i]) << "\" (" << i << ")";
        }
    }
}

TEST(Catalogue, EveryRegexIsValidWithOneCaptureGroup) {
    QStringList patterns;
    for (const auto& [key, r] : novel_source()) {
        for (const QString* p : {&r.dispose_name, &r.dispose_author, &r.dispose_latestChapter,
                                 &r.dispose_updateTime, &r.dispose_url, &r.isPaging.code_reg})
            if (!p->isEmpty())
                patterns << *p;
    }
    // Counts the filled patterns of all rows together, so adding or dropping one means changing
    // this number.
    EXPECT_EQ(patterns.size(), 8);
    for (const QString& p : patterns) {
        const QRegularExpression re(p, QRegularExpression::UseUnicodePropertiesOption);
        EXPECT_TRUE(re.isValid()) << str(p) << ": " << str(re.errorString());
        // Callers read group 1, so a pattern without a group would give nothing, and a second
        // group would go unread.
        EXPECT_EQ(re.captureCount(), 1) << str(p);
    }
    // The book-number capture works on Unicode word characters and stops at the first dot.
    const QRegularExpression dd(novel_source().find(QStringLiteral("顶点小说"))->dispose_url,
                                QRegularExpression::UseUnicodePropertiesOption);
    // The first slash fails, since "book" is followed by a slash and not a dot. The match then
    // starts at the second slash and captures the number.
    EXPECT_EQ(str(dd.match(QStringLiteral("/book/12345.html")).captured(1)), "12345");
    const QRegularExpression author(novel_source().find(QStringLiteral("求书网"))->dispose_author,
                                    QRegularExpression::UseUnicodePropertiesOption);
    // The group is greedy and runs to the last blank. Here there is only one blank, between the
    // name and the update time, so the name comes out alone.
    EXPECT_EQ(str(author.match(QStringLiteral("作者：唐家三少 更新时间：2024-01-02")).captured(1)),
              "唐家三少");
}

}  // namespace
}  // namespace tomeloom
