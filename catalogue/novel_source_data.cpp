/*
 * Holds the built-in search and chapter rules of six novel sites and combines them with an
 * optional "sources.json". One function per site and kind builds a row, and two tables made on
 * first use collect the rows. The public getters all go through currentCatalogue, which reads the
 * file on each call and builds a new version only when the file differs from the last one seen. An
 * edit therefore takes effect at the next call without a restart, while references taken earlier
 * keep showing the version they came from. A mutex guards the list of versions.
 */
#include "catalogue/novel_source_data.h"

#include <QFile>
#include <QFileInfo>
#include <memory>
#include <mutex>

#include "common/log.h"
#include "catalogue/sources_file.h"

// The rows below are data copied from what each site serves. Advertising strings must match the
// page text exactly, which is why many of them hold a no-break space (U+00A0) where the site puts
// "&nbsp;", and why the same banner appears once per letter case the sites use. Within one list a
// string that contains another one always stands before it, because removal runs in list order:
// a whole banner goes first, and its fragments only catch what a page split apart.

namespace tomeloom {
namespace {

// Banners that one novel site scatters through its chapters, together with banners copied along
// with the text from the sites it takes its chapters from. Shared by two sites.
QStringList sharedBanners() {
    return {
        QStringLiteral(
            "天才一秒记住本站地址：[求书网]\u00A0http://www.qiushu.cc\u00A0最快更新！无广告！"),
        QStringLiteral("天才一秒记住本站地址：[求书网]"),
        QStringLiteral("一秒记住【笔趣阁\u00A0www.biqugex.com】，精彩小说无弹窗免费阅读！"),
        QStringLiteral("【笔趣阁\u00A0www.biqugex.com】"),
        QStringLiteral("手机用户请浏览m.qiushu.cc阅读，更优质的阅读体验。"),
        QStringLiteral("手机用户请浏览M.QiuShu.Cc阅读，更优质的阅读体验。"),
        QStringLiteral(
            "[\u00A0最好的小说阅读网\u00A0Www.QiuShu.Cc\u00A0想看的书几乎都有啊，比一般的小说网"
            "站要稳定很多更新还快，全文字的没有广告。]"),
        QStringLiteral(
            "[\u00A0看小说就到\u00A0Www.QiuShu.Cc\u00A0无弹窗，最喜欢这种网站了，一定要好评]"),
        QStringLiteral(
            "纯文字在线阅读本站域名\u00A0Www.QiuShu.Cc\u00A0手机同步阅读请访问\u00A0M.QiuShu.Cc"),
        QStringLiteral("百度搜索\u00A0求书网\u00A0或\u00A0qiushu.cc\u00A0即可找到本站"),
        QStringLiteral("请记住本书首发域名：www.qiushu.cc。求书网手机版阅读网址：m.qiushu.cc"),
        QStringLiteral("本书由求书网首发，请勿转载！"),
        QStringLiteral(
            "[笔趣看\u00A0\u00A0www.biqukan.com]百度搜索“笔趣看小说网”手机阅读:m.biqukan.com"),
        QStringLiteral("【顶点小说网\u00A0WWW.23US.COM】，第一时间为您更新！"),
        QStringLiteral("(未完待续。)"),
        QStringLiteral("八一中文网\u00A0www.81zw.com，最快更新最新章节！"),
        QStringLiteral("请用搜索引擎完美，各种小说任你观看"),
        QStringLiteral(
            "记住本站网址，Ｗｗｗ．ＱｉｕＳｈｕ．ＣＣ，方便下次阅读，或者百度输入“qiushu”，"
            "就能进入本站"),
        QStringLiteral("求书网\u00A0WWW.QIUSHU.CC\u00A0首发，欢迎读者登录阅读最新章节"),
        QStringLiteral(
            "想看的书几乎都有啊，比一般的小说网站要稳定很多更新还快，全文字的没有广告。]"),
        QStringLiteral("喜欢就请收藏本站\u00A0Www.QiuShu.Cc\u00A0，更新最快的小说网站"),
        QStringLiteral("无弹窗，最喜欢这种网站了，一定要好评]"),
        QStringLiteral("请收藏本站：访问网站\u00A0www.qiushu.cc"),
        QStringLiteral(
            "本站重要通知：请使用本站的免费小说APP，无广告、破防盗版、更新快，会员同步书架，"
            "请关注微信公众号\u00A0appxsyd\u00A0(按住三秒复制)\u00A0下载免费阅读器!!"),
        QStringLiteral("：访问网站"),
        QStringLiteral("顶点小说\u00A0ＷＷＷ．２３ＵＳ．ＣＯＭ"),
        QStringLiteral("【ＷＷＷ．ＱＩＵＳＨＵ．ＣＣ】"),
        QStringLiteral("（求书网\u00A0qiushu.cc）"),
        QStringLiteral("看最新章节请到求书网"),
        QStringLiteral("更多精彩小说请访问\u00A0www.qiushu.cc"),
        QStringLiteral("最新章节全文阅读\u00A0WwW.QiuShu.Cc"),
        QStringLiteral("小说手打文字版来自\u00A0Www.81Zw.Com"),
        QStringLiteral("【笔趣阁\u00A0Www.BiQuGeX.Com】"),
        QStringLiteral("www.biqugex.com"),
        QStringLiteral("Www.BiQuGeX.Com"),
        QStringLiteral("www.biqukan.com"),
        QStringLiteral("m.biqukan.com"),
        QStringLiteral("WWW.23US.COM"),
        QStringLiteral("www.81zw.com"),
        QStringLiteral("Www.81Zw.Com"),
        QStringLiteral("http://www.qiushu.cc"),
        QStringLiteral("WWW.QIUSHU.CC"),
        QStringLiteral("WwW.QiuShu.Cc"),
        QStringLiteral("Www.QiuShu.Cc"),
        QStringLiteral("www.qiushu.cc"),
        QStringLiteral("M.QiuShu.Cc"),
        QStringLiteral("m.qiushu.cc"),
        QStringLiteral("QiuShu.Cc"),
        QStringLiteral("qiushu.cc"),
        QStringLiteral("ＷＷＷ．ＱＩＵＳＨＵ．ＣＣ"),
        QStringLiteral("Ｗｗｗ．ＱｉｕＳｈｕ．ＣＣ"),
        QStringLiteral("\u00A0\u00A0最快更新\u00A0\u00A0"),
        QStringLiteral("&nbsp;"),
        QStringLiteral("\u00A0最快更新无错小说阅读\u00A0"),
    };
}

QStringList mianhuatangBanners() {
    QStringList list = {
        QStringLiteral(
            "棉花糖小说网\u00A0www.mianhuatang.la\u00A0最快更新，无弹窗阅读请收藏棉花糖小说网。"),
        QStringLiteral("【棉花糖小说网\u00A0Www.MianHuaTang.La】"),
        QStringLiteral("棉花糖小说网（www.mianhuatang.la）"),
        QStringLiteral("手机阅读请访问\u00A0M.MianHuaTang.La"),
        QStringLiteral("（棉花糖小说网\u00A0WWW.MIANHUATANG.LA\u00A0首发）"),
        QStringLiteral("本章节由棉花糖小说网提供，请勿转载"),
        QStringLiteral("mianhuatang.la"),
    };
    list << sharedBanners();
    return list;
}

// The hosts. 顶点小说 answers its search form on its mobile host and serves books on the main one.
const QString kMianhuatang = QStringLiteral("www.mianhuatang.la");
const QString kBiqugeLa = QStringLiteral("www.biquge.la");
const QString kQiushu = QStringLiteral("www.qiushu.cc");
const QString kDingdianSearch = QStringLiteral("m.ddxstxt8.com");
const QString kDingdianBooks = QStringLiteral("www.ddxstxt8.com");
const QString kBiqugeBiz = QStringLiteral("www.biquge.biz");
const QString kQuanben = QStringLiteral("www.qb5.tw");

// The post rows, this one included, have a re_url without "{}"; the get rows mark with "{}" where
// the query goes.
SearchRule mianhuatangSearch() {
    SearchRule r;
    r.re_method = QStringLiteral("post");
    r.html_coding = QStringLiteral("utf-8");
    r.re_url = QStringLiteral("http://") + kMianhuatang + QStringLiteral("/search.php");
    r.re_field = QStringLiteral("searchkey");
    r.isByte = false;
    // This path and the next select the same links, one for the text and one for the address.
    // Change them together, or names and addresses no longer come from the same elements.
    r.novel_list_name_xpath = QStringLiteral("//tr/td[@class='even']/a/text()");
    r.novel_list_url_xpath = QStringLiteral("//tr/td[@class='even']/a/@href");
    // The [2] counts only cells that passed the class test: it is the second "even" cell of a row,
    // not the row's second cell. Swapping the two predicates would change the meaning.
    r.novel_author_xpath = QStringLiteral("//tr/td[@class='even'][2]/text()");
    r.novel_latestChapter_xpath = QStringLiteral("//tr/td[@class='odd']/a/text()");
    r.novel_updateTime_xpath = QStringLiteral("//tr/td[@class='odd'][2]/text()");
    return r;
}

SearchRule biqugeLaSearch() {
    SearchRule r;
    r.re_method = QStringLiteral("get");
    r.html_coding = QStringLiteral("utf-8");
    // One "{}" goes with an unset isPaging. The two rows that fill isPaging have a second "{}"
    // where the page number stands.
    r.re_url = QStringLiteral("https://") + kBiqugeLa + QStringLiteral("/ar.php?{}");
    r.re_field = QStringLiteral("keyWord");
    r.isByte = false;
    r.novel_list_name_xpath =
        QStringLiteral("//ul[@class='txt-list txt-list-row5'][1]/li/span[@class='s2']/a/text()");
    r.novel_list_url_xpath =
        QStringLiteral("//ul[@class='txt-list txt-list-row5'][1]/li/span[@class='s2']/a/@href");
    // This path and the two below also ask for the enclosing layout div, which the name and link
    // paths do not. All five describe the same list only while that list stands directly inside
    // that div.
    r.novel_author_xpath = QStringLiteral(
        "//div[@class='layout layout2 layout-co18']/ul[@class='txt-list txt-list-row5'][1]/li/"
        "span[@class='s4']/text()");
    r.novel_latestChapter_xpath = QStringLiteral(
        "//div[@class='layout layout2 layout-co18']/ul[@class='txt-list txt-list-row5'][1]/li/"
        "span[@class='s3']/a/text()");
    r.novel_updateTime_xpath = QStringLiteral(
        "//div[@class='layout layout2 layout-co18']/ul[@class='txt-list txt-list-row5'][1]/li/"
        "span[@class='s5']/text()");
    r.base_url = QStringLiteral("https://") + kBiqugeLa;
    return r;
}

SearchRule qiushuSearch() {
    SearchRule r;
    r.re_method = QStringLiteral("post");
    r.html_coding = QStringLiteral("utf-8");
    r.re_url = QStringLiteral("http://") + kQiushu + QStringLiteral("/search.php");
    r.re_field = QStringLiteral("searchkey");
    r.isByte = false;
    r.novel_list_name_xpath = QStringLiteral(
        "//ul[@class='read_list']/li/dl/dd[@class='w1']/span[@class='t1']/a[@class='c1']/text()");
    // Keeps what stands between the title marks: "《甲乙》" gives "甲乙".
    r.dispose_name = QStringLiteral("《(.*)》");
    r.novel_list_url_xpath = QStringLiteral(
        "//ul[@class='read_list']/li/dl/dd[@class='w1']/span[@class='t1']/a[@class='c1']/@href");
    r.novel_author_xpath = QStringLiteral(
        "//div[@class='section_lt1 box mt6']/ul[@class='read_list']/li/dl/dd[@class='w1']/"
        "span[@class='t2']/text()");
    // The space at the end of the expression is needed: it stops the group before the update time.
    // From "作者：甲 更新时间：2020-07-21" this captures "甲", and dispose_updateTime captures "2020-07-21"
    // from the same text. The group is greedy and runs to the last space it can reach.
    r.dispose_author = QStringLiteral("作者：(.*) ");
    r.novel_latestChapter_xpath = QStringLiteral(
        "//ul[@class='read_list']/li/dl/dd[@class='w1']/span[@class='t4']/div[@class='tl']/"
        "a[@class='c1']/text()");
    // Author and update time stand in one text; two expressions cut them apart.
    r.novel_updateTime_xpath = r.novel_author_xpath;
    r.dispose_updateTime = QStringLiteral("更新时间：(.*)");
    r.base_url = QStringLiteral("http://") + kQiushu;
    return r;
}

// The one search row that leaves novel_updateTime_xpath unset.
SearchRule dingdianSearch() {
    SearchRule r;
    r.re_method = QStringLiteral("post");
    r.html_coding = QStringLiteral("utf-8");
    r.re_url = QStringLiteral("https://") + kDingdianSearch + QStringLiteral("/s.php");
    r.re_field = QStringLiteral("keyword");
    r.isByte = false;
    r.novel_list_name_xpath = QStringLiteral(
        "//div[@class='recommend mybook']/div[contains(@class,'hot_sale') or "
        "contains(@class,'hot_sale hot_saleEm')]/a/p[@class='title']/text()");
    r.novel_list_url_xpath = QStringLiteral(
        "//div[@class='recommend mybook']/div[contains(@class,'hot_sale') or "
        "contains(@class,'hot_sale hot_saleEm')]/a/@href");
    r.novel_author_xpath = QStringLiteral(
        "//div[@class='recommend mybook']/div[@class='hot_sale hot_saleEm']/a/"
        "p[@class='author'][1]/text()");
    r.dispose_author = QStringLiteral("作者：(.*)");
    // Author and latest chapter stand in two paragraphs of the same class, so only their position
    // tells them apart; the expressions then cut off the labels "作者：" and "更新：".
    r.novel_latestChapter_xpath = QStringLiteral(
        "//div[@class='recommend mybook']/div[@class='hot_sale hot_saleEm']/a/"
        "p[@class='author'][2]/text()");
    r.dispose_latestChapter = QStringLiteral("更新：(.*)");
    // The hit link only carries the book's number; the index address is built around it.
    r.dispose_url = QStringLiteral("/(\\w*)\\.");
    // A link "/txt/123.html" shows how the parts fit: the expression above fails at the first
    // slash, since "txt" is not followed by a dot, and captures "123" at the second. Between
    // base_url and other_str that makes an address ending in "/xstxt/123/".
    r.base_url = QStringLiteral("https://") + kDingdianBooks + QStringLiteral("/xstxt/");
    r.other_str = QStringLiteral("/");
    return r;
}

SearchRule biqugeBizSearch() {
    SearchRule r;
    r.re_method = QStringLiteral("get");
    r.html_coding = QStringLiteral("utf-8");
    r.re_url = QStringLiteral("https://") + kBiqugeBiz + QStringLiteral("/search.php?{}&p={}");
    r.re_field = QStringLiteral("q");
    r.isByte = false;
    // Shared by name and link, so both are read from the same element of a hit.
    const QString item = QStringLiteral(
        "//div[@class='result-item result-game-item']/div[@class='result-game-item-detail']/"
        "h3[@class='result-item-title result-game-item-title']/"
        "a[@class='result-game-item-title-link']");
    r.novel_list_name_xpath = item + QStringLiteral("/@title");
    r.novel_list_url_xpath = item + QStringLiteral("/@href");
    // The info paragraphs of a hit all carry one class and are picked by position: the first,
    // third and fourth are read. A paragraph added or dropped by the site shifts what the later
    // positions mean.
    const QString info = QStringLiteral(
        "//div[@class='result-list']/div[@class='result-item result-game-item']/"
        "div[@class='result-game-item-detail']/div[@class='result-game-item-info']/");
    r.novel_author_xpath =
        info + QStringLiteral("p[@class='result-game-item-info-tag'][1]/span[2]/text()");
    r.novel_latestChapter_xpath =
        info + QStringLiteral(
                   "p[@class='result-game-item-info-tag'][3]/"
                   "span[@class='result-game-item-info-tag-title']/text()");
    r.novel_updateTime_xpath = info + QStringLiteral(
                                          "p[@class='result-game-item-info-tag'][4]/"
                                          "a[@class='result-game-item-info-tag-item']/text()");
    r.base_url = QStringLiteral("https://") + kBiqugeBiz;
    r.isPaging.page_xpath =
        QStringLiteral("//div[@class='search-result-page-main']/a[last()]/@href");
    // Takes the number out of the address of the pager's last link: "&p=7" gives "7". The star
    // also accepts no digits, so "p=" alone matches with an empty group.
    r.isPaging.code_reg = QStringLiteral("p=([0-9]*)");
    return r;
}

SearchRule quanbenSearch() {
    SearchRule r;
    r.re_method = QStringLiteral("get");
    r.html_coding = QStringLiteral("gbk");
    r.re_url = QStringLiteral("https://") + kQuanben +
               QStringLiteral("/modules/article/search.php?searchtype=articlename&{}&page={}");
    r.re_field = QStringLiteral("searchkey");
    // The one row with isByte set is also the one whose coding is not utf-8. The coding changes
    // the bytes of a search term: "小" takes two bytes in GBK and three in UTF-8.
    r.isByte = true;
    // Odd and even cells are counted separately in this row: ['odd'][2] below is the second odd
    // cell, whatever even cells stand before it.
    r.novel_list_name_xpath =
        QStringLiteral("//table[@class='grid']/tr/td[@class='odd'][1]/a/text()");
    r.novel_list_url_xpath =
        QStringLiteral("//table[@class='grid']/tr/td[@class='odd'][1]/a/@href");
    r.novel_author_xpath = QStringLiteral("//table[@class='grid']/tr/td[@class='odd'][2]/text()");
    r.novel_latestChapter_xpath =
        QStringLiteral("//table[@class='grid']/tr/td[@class='even'][1]/a/text()");
    r.novel_updateTime_xpath =
        QStringLiteral("//table[@class='grid']/tr/td[@class='odd'][3]/text()");
    r.base_url = QStringLiteral("https://") + kQuanben;
    r.isPaging.page_xpath = QStringLiteral("//div[@id='pagelink']/a[@class='last']/@href");
    // Must name the same parameter as the second "{}" in re_url: "&page=12" gives "12".
    r.isPaging.code_reg = QStringLiteral("page=([0-9]*)");
    return r;
}

ChapterRule biqugeLaChapters() {
    ChapterRule r;
    r.s_domain = QStringLiteral("biquge.la");
    r.s_url_xpath = QStringLiteral("//ul[@class='section-list fix']/ul/li/a/@href");
    // The chapter rows come in two kinds. With s_self_url false, as here, s_base_url holds the
    // site's address for the chapter links to be joined to; with it true, s_base_url stays unset
    // and links are resolved against the book's index page. Change the two fields together.
    r.s_self_url = false;
    r.s_base_url = QStringLiteral("https://") + kBiqugeLa;
    r.s_chapter_name_xpath = QStringLiteral(
        "//div[@class='layout layout-col1']/div[@class='reader-main']/h1[@class='title']/text()");
    // text() takes only the text directly inside the content element. Text in nested elements is
    // left out, and a line break element splits the chapter into several text nodes.
    r.s_chapter_content_xpath =
        QStringLiteral("//div[@class='reader-main']/div[@id='content']/text()");
    r.s_replace = QStringList{QStringLiteral("一秒记住，精彩小说随时阅读，手机用户请访问。")};
    return r;
}

ChapterRule qiushuChapters() {
    ChapterRule r;
    r.s_domain = QStringLiteral("qiushu.cc");
    // The second block of this class under its parent holds the links to read; the first is passed
    // over.
    r.s_url_xpath = QStringLiteral("//div[@class='book_con_list'][2]/ul/li/a/@href");
    r.s_self_url = true;
    // No other chapter row sets this field.
    r.s_other_str = QStringLiteral("/");
    r.s_chapter_name_xpath = QStringLiteral("//div[@class='tit2']/div[@class='date']/h1/text()");
    r.s_chapter_content_xpath =
        QStringLiteral("//div[@class='box book_list']/div[@id='content']/text()");
    r.s_replace = sharedBanners();
    return r;
}

ChapterRule mianhuatangChapters() {
    ChapterRule r;
    r.s_domain = QStringLiteral("mianhuatang.la");
    r.s_url_xpath =
        QStringLiteral("//div[@class='quanwen']/div[@class='novel_list']/dl/dd/a/@href");
    r.s_self_url = true;
    r.s_chapter_name_xpath =
        QStringLiteral("//div[@class='read']/div[@class='read_title']/h1/text()");
    r.s_chapter_content_xpath = QStringLiteral("//div[@class='read']/div[@class='content']/text()");
    r.s_replace = mianhuatangBanners();
    return r;
}

// The one chapter row without s_replace, so it names no text to be removed from a chapter.
ChapterRule dingdianChapters() {
    ChapterRule r;
    r.s_domain = QStringLiteral("ddxstxt8.com");
    // Only the links after the list's second heading: the first block repeats the latest chapters.
    r.s_url_xpath = QStringLiteral(
        "//div[@id='main']/div[@class='inner']/dl[@class='chapterlist']/dt[2]/"
        "following-sibling::dd/a/@href");
    r.s_self_url = false;
    r.s_base_url = QStringLiteral("https://") + kDingdianBooks;
    r.s_chapter_name_xpath = QStringLiteral("//div[@id='main']/div[@id='BookCon']/h1/text()");
    r.s_chapter_content_xpath =
        QStringLiteral("//div[@id='main']/div[@id='BookCon']/div[@id='BookText']/text()");
    return r;
}

ChapterRule biqugeBizChapters() {
    ChapterRule r;
    r.s_domain = QStringLiteral("biquge.biz");
    r.s_url_xpath = QStringLiteral("//div[@id='list']/dl/dd/a/@href");
    r.s_self_url = false;
    r.s_base_url = QStringLiteral("https://") + kBiqugeBiz;
    r.s_chapter_name_xpath =
        QStringLiteral("//div[@class='box_con']/div[@class='bookname']/h1/text()");
    r.s_chapter_content_xpath = QStringLiteral("//div[@class='box_con']/div[@id='content']/text()");
    r.s_replace = QStringList{
        QStringLiteral("一秒记住【笔趣阁\u00A0www.biquge.biz】，精彩小说无弹窗免费阅读！")};
    return r;
}

ChapterRule quanbenChapters() {
    ChapterRule r;
    r.s_domain = QStringLiteral("qb5.tw");
    r.s_url_xpath = QStringLiteral("//div[@class='zjbox']/dl[@class='zjlist']/dd/a/@href");
    r.s_self_url = false;
    r.s_base_url = QStringLiteral("https://") + kQuanben;
    r.s_chapter_name_xpath = QStringLiteral("//div[@id='main']/h1/text()");
    r.s_chapter_content_xpath = QStringLiteral("//div[@id='readbox']/div[@id='content']/text()");
    // Each string is removed on its own, so the two need not stand side by side on the page. The
    // second is short and also matches where a chapter's own text contains it.
    r.s_replace = QStringList{QStringLiteral("全本小说网 www.qb5.tw，最快更新"),
                              QStringLiteral("最新章节！")};
    return r;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The keys
// are the same six names as in builtinCrawlSource; a renamed site must be renamed in both, or its
// search and chapter rows no longer share a key.
const SearchRuleTable& builtinNovelSource() {
    // The order is the window's site list; the first row is the site selected at start.
    static const SearchRuleTable table({
        {QStringLiteral("棉花糖"), mianhuatangSearch()},
        {QStringLiteral("笔趣阁_la"), biqugeLaSearch()},
        {QStringLiteral("求书网"), qiushuSearch()},
        {QStringLiteral("顶点小说"), dingdianSearch()},
        {QStringLiteral("笔趣阁_biz"), biqugeBizSearch()},
        {QStringLiteral("全本小说网"), quanbenSearch()},
    });
    return table;
}

const ChapterRuleTable& builtinCrawlSource() {
    // The order only decides the order of the spider's allowed-domain list.
    static const ChapterRuleTable table({
        {QStringLiteral("笔趣阁_la"), biqugeLaChapters()},
        {QStringLiteral("求书网"), qiushuChapters()},
        {QStringLiteral("棉花糖"), mianhuatangChapters()},
        {QStringLiteral("顶点小说"), dingdianChapters()},
        {QStringLiteral("笔趣阁_biz"), biqugeBizChapters()},
        {QStringLiteral("全本小说网"), quanbenChapters()},
    });
    return table;
}

namespace {

// The catalogue as one version of "sources.json" makes it. Versions are never freed, since the
// references handed out must stay valid; a new one is made only when the file's bytes change.
struct Catalogue {
    // Together with bytes and readError this records how the file looked, which is what decides
    // whether a version can be reused. It is needed beside bytes because a missing file and an
    // empty one both have no bytes.
    bool present = false;
    QByteArray bytes;
    // Empty when the file was read and also when there is none. An unreadable file has no bytes
    // either, so this is what sets it apart from an empty one.
    QString readError;
    SearchRuleTable search;
    ChapterRuleTable chapters;
    // Stays empty while there is no file, since the built-in tables are then used as they are.
    QStringList problems;
};

// Reads the whole file on every call, even when nothing has changed, so a loop should take the
// reference once and not ask again for each row.
const Catalogue& currentCatalogue() {
    static std::mutex mutex;
    // The vector holds pointers, so when it grows only the pointers move; the catalogues, and the
    // references into them, stay where they are.
    static std::vector<std::unique_ptr<const Catalogue>> versions;
    const QString path = QString::fromLatin1(kSourcesFileName);
    // Checked apart from opening the file: one that exists but cannot be opened, or vanishes in
    // between, counts as a read error and is reported, while a missing one is a normal case.
    bool present = QFileInfo::exists(path);
    QByteArray bytes;
    QString readError;
    if (present) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        else
            readError = file.errorString();
    }
    // The file is read before the lock is taken. Comparing, building and appending happen under
    // it, so two threads that see the same new bytes make one version and not two.
    std::lock_guard lock(mutex);
    // Only the newest version is compared: a file changed from A to B and back to A makes three
    // versions, the third equal to the first. The empty check comes first because back() needs an
    // element.
    if (!versions.empty() && versions.back()->present == present &&
        versions.back()->bytes == bytes && versions.back()->readError == readError)
        return *versions.back();
    auto catalogue = std::make_unique<Catalogue>();
    catalogue->present = present;
    catalogue->bytes = bytes;
    catalogue->readError = readError;
    if (!present) {
        catalogue->search = builtinNovelSource();
        catalogue->chapters = builtinCrawlSource();
    } else {
        // An unreadable file leaves the built-in tables in use and passes the reason on in loaded,
        // so the program keeps its sites and the user still learns why the file had no effect.
        LoadedSources loaded = readError.isEmpty()
                                   ? loadSources(bytes, builtinNovelSource(), builtinCrawlSource())
                                   : LoadedSources{builtinNovelSource(),
                                                   builtinCrawlSource(),
                                                   {},
                                                   QStringLiteral("无法读取（%1）").arg(readError)};
        catalogue->search = std::move(loaded.search);
        catalogue->chapters = std::move(loaded.chapters);
        // Both tables have been moved out of loaded by now, so describeFaults must not depend on
        // them, only on the members that are left.
        catalogue->problems = describeFaults(loaded);
        // Runs only when a version is built, so an unchanged faulty file is logged once and not at
        // each call. The mutex is still held and is not recursive: log must not lead back into
        // this function.
        for (const QString& problem : catalogue->problems)
            log(problem);
    }
    // From here on the version is const. The reference returned points to the catalogue on the
    // heap and so stays good after the lock is released.
    versions.push_back(std::move(catalogue));
    return *versions.back();
}

}  // namespace

// The table belongs to the version current at this call. A later call to crawl_source reads the
// file again and may answer from a newer version, so a site found here can be absent there.
const SearchRuleTable& novel_source() {
    return currentCatalogue().search;
}

const ChapterRuleTable& crawl_source() {
    return currentCatalogue().chapters;
}

// Returns a copy of the current version's list. Like the two getters above it may build that
// version first, and so write the problems to the log as well.
QStringList sourcesProblems() {
    return currentCatalogue().problems;
}

}  // namespace tomeloom
