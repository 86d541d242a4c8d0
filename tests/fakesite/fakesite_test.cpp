/*
 * Runs a FakeSite in-process and checks it from outside with libcurl over real HTTP. Tests take
 * page addresses, rules and expected texts from the site object, fetch the pages and compare the
 * bytes, headers and status with what the site says it serves. The FakeSiteTest cases share one
 * running server, so faults and counters are cleared before each test, while added books are not
 * removed and each test that adds one uses its own title. The connection test starts servers of
 * its own, because it needs each setting in place from the start.
 */
#include "tests/fakesite/fake_site.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QTextCodec>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// What one fetch brought back. The transport result and the HTTP status are kept apart: a 503 that
// arrives whole has code CURLE_OK, while a refused connection has an error code and leaves status
// at 0.
struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    QByteArray body;
    std::string contentType;
    // Value of the Retry-After header without surrounding blanks; empty when no answer carried
    // one.
    std::string retryAfter;
};

// Write callback for libcurl, which may call it several times for one body, hence the append. It
// must return the full byte count: any other number makes libcurl abort the transfer with an
// error.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<QByteArray*>(out)->append(data, static_cast<int>(size * count));
    return size * count;
}

// Header callback, called by libcurl for each header line of each answer, redirects included, so
// the last Retry-After seen wins. The data has no terminating zero, which is why the string is
// built from pointer and length.
size_t collectRetryAfter(char* data, size_t size, size_t count, void* out) {
    const std::string line(data, size * count);
    const std::string name = "retry-after:";
    // Header names ignore case, so the start of the line is lowered before comparing. A line
    // shorter than the name just gives a shorter string that does not match.
    std::string lower = line.substr(0, name.size());
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower == name)
        *static_cast<std::string*>(out) =
            QByteArray::fromStdString(line.substr(name.size())).trimmed().toStdString();
    return size * count;
}

// Fetches one address on a handle of its own, so no connection is reused between calls. A null
// post makes it a GET; an empty but non-null one would still be sent as a POST. With decode off, a
// compressed body would be returned as it came.
Fetched fetch(const QString& url, const QByteArray& post = {}, bool decode = true) {
    Fetched f;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(curl.get(), CURLOPT_URL, u.constData());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collectRetryAfter);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &f.retryAfter);
    // A server that hangs ends as a failed code after ten seconds instead of blocking the test
    // run.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    // Bounds a redirect loop: the first request and five redirects are sent, then the transfer
    // fails with CURLE_TOO_MANY_REDIRECTS.
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    // Setting this option does two things: it sends an Accept-Encoding header and makes libcurl
    // unpack the body before collect sees it.
    if (decode)
        curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
    if (!post.isNull()) {
        // libcurl keeps only the pointer here and does not copy the bytes, so post has to live
        // until the transfer is done. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, post.constData());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(post.size()));
    }
    f.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &f.status);
    char* type = nullptr;
    // The string belongs to the handle and is null when the answer had no Content-Type, so it is
    // checked and then copied before the handle is cleaned up.
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type);
    if (type)
        f.contentType = type;
    return f;
}

// Turns a UTF-8 literal into the QString that the site's calls take for site names, titles and
// keywords.
QString key(const char* text) {
    return QString::fromUtf8(text);
}

// Holds the one server that all tests of this fixture talk to. It is static because gtest builds a
// new fixture object for each test.
class FakeSiteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site = new fakesite::FakeSite();
        site->start();
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }
    // Without this, a fault set by an earlier test would still apply, and the exact request counts
    // below would depend on the test order.
    void SetUp() override {
        site->clearKnobs();
        site->resetCounters();
    }
    static fakesite::FakeSite* site;
};
fakesite::FakeSite* FakeSiteTest::site = nullptr;

TEST_F(FakeSiteTest, SearchPagesComeInTheSitesEncoding) {
    // 全本小说网 takes the keyword as GBK bytes and answers in GBK.
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    const auto qb = site->searchRule(key("全本小说网"));
    const QString keyword = key("斗破");
    QString url = qb.re_url;
    // Only the first placeholder takes the keyword, so it is replaced by position. The call after
    // this one replaces every placeholder that is left with page number 1, so the order cannot be
    // swapped.
    url.replace(url.indexOf(QStringLiteral("{}")), 2,
                QStringLiteral("searchkey=") +
                    QString::fromLatin1(gbk->fromUnicode(keyword).toPercentEncoding()));
    url.replace(QStringLiteral("{}"), QStringLiteral("1"));
    const Fetched gbkPage = fetch(url);
    ASSERT_EQ(gbkPage.code, CURLE_OK);
    EXPECT_EQ(gbkPage.status, 200);
    EXPECT_NE(gbkPage.contentType.find("gbk"), std::string::npos);
    // The raw bytes are compared, not decoded text: the keyword must be there as GBK and must not
    // be there as UTF-8.
    EXPECT_TRUE(gbkPage.body.contains(gbk->fromUnicode(keyword)));
    EXPECT_FALSE(gbkPage.body.contains(keyword.toUtf8()));
    const QString decoded = gbk->toUnicode(gbkPage.body);
    for (const auto& hit : site->expectedHits(key("全本小说网"), keyword))
        EXPECT_TRUE(decoded.contains(hit[0]));

    // 棉花糖 answers a POST in UTF-8, with absolute links to this server.
    const auto mht = site->searchRule(key("棉花糖"));
    const Fetched utf8Page = fetch(mht.re_url, "searchkey=" + keyword.toUtf8().toPercentEncoding());
    ASSERT_EQ(utf8Page.code, CURLE_OK);
    const QString text = QString::fromUtf8(utf8Page.body);
    for (const auto& hit : site->expectedHits(key("棉花糖"), keyword)) {
        EXPECT_TRUE(text.contains(hit[0]));
        EXPECT_TRUE(text.contains(hit[1])) << hit[1].toStdString();
    }
    // One GET to the first site and one POST to the second. The search that finds nothing comes
    // later and is not in this number.
    EXPECT_EQ(site->requestCount(fakesite::PageKind::Search), 2);

    // Nothing found.
    const Fetched none =
        fetch(mht.re_url, "searchkey=" + key("无结果").toUtf8().toPercentEncoding());
    EXPECT_FALSE(QString::fromUtf8(none.body).contains(QStringLiteral("<td class=\"even\"><a")));
    EXPECT_TRUE(site->expectedHits(key("棉花糖"), key("无结果")).empty());
}

TEST_F(FakeSiteTest, ChapterPagesOfTheGbkSiteDeclareGbkInThePage) {
    const fakesite::Book book = site->addBook(key("全本小说网"), key("测试之书"), 3);
    const Fetched index = fetch(site->indexUrl(book));
    ASSERT_EQ(index.status, 200);
    const Fetched chapter = fetch(site->chapterUrl(book, 2));
    ASSERT_EQ(chapter.status, 200);
    // The header names no charset, so a client can learn the encoding only from the meta tag
    // inside the page.
    EXPECT_EQ(chapter.contentType.find("charset"), std::string::npos);
    EXPECT_TRUE(chapter.body.contains("<meta charset=gbk>"));
    // GB18030 contains GBK, so it decodes the page's GBK bytes as well.
    const QString text = QTextCodec::codecForName("GB18030")->toUnicode(chapter.body);
    EXPECT_TRUE(text.contains(site->chapterTitle(book, 2)));
    EXPECT_TRUE(text.contains(QStringLiteral("\u3000\u3000")));
    // The book has three chapters, so the fourth is the first one past its end.
    EXPECT_EQ(fetch(site->chapterUrl(book, 4)).status, 404);
}

TEST_F(FakeSiteTest, ExpectedNovelFileHasEveryChapterCleaned) {
    const fakesite::Book book = site->addBook(key("求书网"), key("样书"), 4);
    const QByteArray file = site->expectedNovelFile(book);
    EXPECT_TRUE(file.startsWith("\r\n"));
    EXPECT_TRUE(file.endsWith("\r\n"));
    EXPECT_FALSE(file.contains("\n\n"));
    const QString text = QString::fromUtf8(file);
    for (int n = 1; n <= 4; ++n) {
        const QString chapter = site->expectedChapterText(book, n);
        // The line breaks on both sides prove that the title stands on a line of its own and is
        // not just mentioned in the text.
        EXPECT_TRUE(text.contains(QStringLiteral("\r\n") + site->chapterTitle(book, n) +
                                  QStringLiteral("\r\n")));
        // Cleaned text must have lost the full-width indent at its start, the site's address and
        // the "to be continued" mark.
        EXPECT_FALSE(chapter.startsWith(QChar(0x3000)));
        EXPECT_FALSE(chapter.contains(QStringLiteral("www.qiushu.cc")));
        EXPECT_FALSE(chapter.contains(QStringLiteral("(未完待续。)")));
    }
    // Every chapter page carries a banner of the site's list that cleaning takes out.
    const QStringList ads = site->chapterRule(key("求书网")).s_replace;
    for (int n = 1; n <= 4; ++n) {
        QString page = QString::fromUtf8(fetch(site->chapterUrl(book, n)).body);
        // The banner strings are plain text while the page is HTML, so the entities are turned
        // back into characters before the search. The ampersand goes last: done first, it would
        // turn "&amp;nbsp;" into "&nbsp;" and then into a space.
        page.replace(QStringLiteral("&nbsp;"), QString(QChar(0x00A0)));
        page.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        EXPECT_TRUE(std::any_of(ads.begin(), ads.end(),
                                [&](const QString& ad) { return page.contains(ad); }))
            << "chapter " << n;
    }
}

TEST_F(FakeSiteTest, KnobsChangeTheAnswers) {
    const fakesite::Book book = site->addBook(key("笔趣阁_biz"), key("旋钮"), 2);
    const QString url = site->chapterUrl(book, 1);
    // Faults and counters are looked up by the path alone, without scheme, host or port.
    const std::string path = QUrl(url).path().toStdString();

    // Each setKnobs call for a path replaces the earlier set, so the faults below are tested one
    // at a time and not added up.
    site->setKnobs(path, {.refuse = true});
    const Fetched refused = fetch(url);
    EXPECT_NE(refused.code, CURLE_OK);

    // The status is given once and then used up: the second fetch gets the page although the knobs
    // are still set.
    site->setKnobs(path, {.status = 503, .statusTimes = 1});
    EXPECT_EQ(fetch(url).status, 503);
    EXPECT_EQ(fetch(url).status, 200);

    site->setKnobs(path, {.gzip = true});
    const Fetched zipped = fetch(url);
    ASSERT_EQ(zipped.code, CURLE_OK);
    EXPECT_TRUE(QString::fromUtf8(zipped.body).contains(site->chapterTitle(book, 1)));

    // A cut compressed body either fails or yields only the start of the page.
    site->setKnobs(path, {.truncatedGzip = true});
    const Fetched cut = fetch(url);
    EXPECT_TRUE(cut.code != CURLE_OK || !cut.body.contains("</html>"));

    site->setKnobs(path, {.resetMidBody = true});
    EXPECT_NE(fetch(url).code, CURLE_OK);

    site->setKnobs(path, {.redirectTo = QStringLiteral("loop")});
    // fetch follows at most five redirects, so a page that redirects to itself ends in this error
    // and not in a timeout.
    EXPECT_EQ(fetch(url).code, CURLE_TOO_MANY_REDIRECTS);

    site->clearKnobs();
    // Fetched without decoding to look at the body as sent, which opens with the UTF-8 byte order
    // mark.
    const Fetched plain = fetch(url, {}, false);
    EXPECT_TRUE(plain.body.startsWith("\xEF\xBB\xBF"));
    // The sum is 1 refused, 2 for the single 503 and the page after it, 1 gzip, 1 cut gzip, 1
    // reset, 6 for the loop and 1 plain, which makes 13. Refused and broken requests count too,
    // and clearKnobs leaves the counters alone.
    EXPECT_EQ(site->requestCount(path), 13);  // the loop is followed six times

    // Knobs that spare some requests: a reset the first time only, a status after the first.
    site->setKnobs(path, {.resetMidBody = true, .resetTimes = 1});
    EXPECT_NE(fetch(url).code, CURLE_OK);
    EXPECT_EQ(fetch(url).code, CURLE_OK);
    // The spared request is counted from this call on, not from the path's total, which is already
    // well above one.
    site->setKnobs(path, {.status = 503, .afterRequests = 1});
    EXPECT_EQ(fetch(url).status, 200);
    EXPECT_EQ(fetch(url).status, 503);
    EXPECT_EQ(fetch(url).status, 503);
    site->clearKnobs();
}

// The score of the hostile runs rests on this: a client that comes back before its Retry-After
// ended is counted, one that waited as told is not.
TEST_F(FakeSiteTest, LimitsRefuseAndCountTheRequestsThatCameTooEarly) {
    const fakesite::Book book = site->addBook(key("笔趣阁_biz"), key("限速"), 3);
    const QString url = site->chapterUrl(book, 1);
    site->resetCounters();
    // Set for the page kind, so all chapters draw on the same limit. The bucket holds two requests
    // and refills at two a second: two fetches pass and the third is refused.
    site->setKnobs(fakesite::PageKind::Chapter, {.ratePerSecond = 2, .rateBurst = 2});
    EXPECT_EQ(fetch(url).status, 200);
    EXPECT_EQ(fetch(url).status, 200);
    const Fetched refused = fetch(url);
    EXPECT_EQ(refused.status, 429);
    // The real wait is about half a second; the header gives whole seconds, rounded up.
    EXPECT_EQ(refused.retryAfter, "1");
    EXPECT_EQ(site->limitCounts().early, 0);
    // Past the grace for requests already on their way, before the second is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A tenth of a second brings back only about 0.2 of a token, so this is refused as well, and
    // it is the first request counted as early.
    EXPECT_EQ(fetch(site->chapterUrl(book, 2)).status, 429);
    // At once after a refusal, but well into the wait: the grace is the wait's, not each 429's.
    EXPECT_EQ(fetch(site->chapterUrl(book, 3)).status, 429);
    EXPECT_EQ(site->limitCounts().early, 2);
    // The refused fetches of chapters 1, 2 and 3. Only the last two were early, since nobody had
    // been told to wait before the first.
    EXPECT_EQ(site->limitCounts().tooMany, 3);
    // Each refusal moves the end of the wait to a second after itself, so the sleep has to outlast
    // a full second from the last one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    EXPECT_EQ(fetch(url).status, 200);
    EXPECT_EQ(site->limitCounts().early, 2);

    // The date form names a moment at least the wait away.
    site->resetCounters();
    site->setKnobs(fakesite::PageKind::Chapter,
                   {.ratePerSecond = 1, .rateBurst = 1, .retryAfterDate = true});
    EXPECT_EQ(fetch(url).status, 200);
    const Fetched dated = fetch(url);
    EXPECT_EQ(dated.status, 429);
    const QDateTime until =
        QLocale::c().toDateTime(QString::fromStdString(dated.retryAfter),
                                QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    ASSERT_TRUE(until.isValid()) << dated.retryAfter;
    // The parsed value has no zone, as GMT is only literal text in the format, so date and time
    // are put together again as UTC.
    EXPECT_GE(QDateTime(until.date(), until.time(), Qt::UTC).toSecsSinceEpoch(),
              QDateTime::currentSecsSinceEpoch() + 1);

    // An outage answers 503 for everyone until it is over, and says until when.
    site->resetCounters();
    // No gap is set, so there is one outage of 400 ms, which begins with the first request. Its
    // Retry-After is still 1, the smallest value given.
    site->setKnobs(fakesite::PageKind::Chapter, {.outageMs = 400});
    const Fetched down = fetch(url);
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.retryAfter, "1");
    // Sleeps past the announced second and not just past the 400 ms, or the next fetch would be
    // counted as early.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    EXPECT_EQ(fetch(url).status, 200);
    EXPECT_EQ(site->limitCounts().unavailable, 1);
    EXPECT_EQ(site->limitCounts().early, 0);

    // Throttle pages come with 200; which ones depends on the seed and the page, not the order.
    const auto throttled = [&](unsigned seed) {
        // The reset also starts the draws of each page again at the first, without which the same
        // seed could not give the same pattern twice.
        site->resetCounters();
        site->setKnobs(fakesite::PageKind::Chapter, {.throttleChance = 0.5, .seed = seed});
        std::string pattern;
        // Each page is asked for three times, so the pattern shows draws that differ for one page
        // as well as between pages.
        for (int n : {1, 2, 3, 1, 2, 3, 1, 2, 3}) {
            const Fetched page = fetch(site->chapterUrl(book, n));
            EXPECT_EQ(page.status, 200);
            pattern +=
                QString::fromUtf8(page.body).contains(key("访问太频繁，请稍后再试")) ? 'T' : '.';
        }
        return pattern;
    };
    const std::string first = throttled(7);
    EXPECT_EQ(throttled(7), first);
    EXPECT_NE(first.find('T'), std::string::npos) << first;
    EXPECT_NE(first.find('.'), std::string::npos) << first;
    // Counts the second run only, because throttled resets the counters first; it can be compared
    // with the first pattern because both runs gave the same one.
    EXPECT_EQ(site->limitCounts().throttlePages,
              static_cast<int>(std::count(first.begin(), first.end(), 'T')));
    site->clearKnobs();
    site->resetCounters();
}

// Two pages fetched by one handle: the second rides the first's connection unless the site
// closes every connection, when each answer says so and needs a connection of its own.
TEST(FakeSiteConnections, ASiteThatClosesEveryConnectionAnswersEachOnANewOne) {
    for (const bool close : {false, true}) {
        fakesite::FakeSite site;
        site.setCloseEveryConnection(close);
        site.start();
        const fakesite::Book book = site.addBook(key("棉花糖"), key("连接之书"), 2);
        // One handle serves both fetches, because libcurl keeps open connections with the handle.
        // The fetch helper makes a new handle each time and could never show reuse.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
        QByteArray body;
        std::vector<long> connects;
        std::string connectionHeader;
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
        for (int n = 1; n <= 2; ++n) {
            const QByteArray url = site.chapterUrl(book, n).toUtf8();
            curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
            ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK) << close;
            long made = 0;
            // Tells how many new connections the last transfer needed: 0 means that it rode on an
            // open one.
            curl_easy_getinfo(curl.get(), CURLINFO_NUM_CONNECTS, &made);
            connects.push_back(made);
            curl_header* header = nullptr;
            // Index 0 and request -1 ask for the first such header of the last request. The header
            // struct belongs to the handle, so its value is copied.
            if (curl_easy_header(curl.get(), "Connection", 0, CURLH_HEADER, -1, &header) ==
                CURLHE_OK)
                connectionHeader = header->value;
        }
        // Expects 1 and 1 when the site closes every connection, and 1 and 0 when it keeps them
        // open.
        EXPECT_EQ(connects, (std::vector<long>{1, close ? 1 : 0})) << close;
        EXPECT_EQ(connectionHeader == "close", close);
        // The body is not emptied between the fetches, so it holds both pages; the second title
        // shows that the second page arrived too.
        EXPECT_TRUE(body.contains(site.chapterTitle(book, 2).toUtf8())) << close;
    }
}

}  // namespace
