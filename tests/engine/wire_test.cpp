// What the two HTTP clients (the search job's and the crawl's) put on the wire and take from it:
// addresses with spaces and other than ASCII characters leave percent-encoded, and of a redirect
// chain only the last answer's headers count.
#include <gtest/gtest.h>

#include <QString>
#include <mutex>
#include <vector>

#include "engine/crawl_engine.h"
#include "engine/response.h"
#include "tests/testing/http_fetch.h"
#include "tests/testing/local_server.h"

using namespace tomeloom;
using testing_support::LocalServer;

namespace {

class OneRequestSpider : public Spider {
public:
    explicit OneRequestSpider(Request request) { start_.push_back(std::move(request)); }
    QString name() const override { return QStringLiteral("one"); }
    std::vector<Request> startRequests() override { return std::move(start_); }

private:
    std::vector<Request> start_;
};

// What a crawl's callback saw of the one address it was given.
struct Crawled {
    bool reached = false;
    QByteArray body;
    QString text;
    QByteArray contentType;
    QByteArray hopHeader;
};

Crawled crawlOne(const QString& url) {
    Crawled seen;
    OneRequestSpider spider(Request::get(url, [&seen](const Response& r, SpiderOutput&) {
        seen.reached = true;
        seen.body = r.body();
        seen.text = r.text();
        seen.contentType = r.header("Content-Type");
        seen.hopHeader = r.header("X-Hop");
    }));
    EngineSettings settings;
    settings.downloadTimeout = std::chrono::seconds(5);
    CrawlEngine engine(settings);
    engine.crawl(spider);
    return seen;
}

// The addresses a crawl follows come from the pages: chapter links with spaces and Chinese.
// (The search client is only handed addresses its job has encoded already.)
TEST(Wire, CrawlAddressesLeavePercentEncodedWhateverTheyHold) {
    LocalServer server;
    std::mutex lock;
    std::vector<std::string> targets;
    server.server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        targets.push_back(req.target);
        res.set_content("ok", "text/plain");
    });
    server.start();

    struct Case {
        const char* address;  // as a page or a rule gives it
        const char* sent;     // the request target on the wire
    };
    const Case cases[] = {
        {"/书/第 1 章.html", "/%E4%B9%A6/%E7%AC%AC%201%20%E7%AB%A0.html"},
        {"/book/a b/", "/book/a%20b/"},
        {"/s?q=斗破", "/s?q=%E6%96%97%E7%A0%B4"},
        // Already encoded: left as it is, not encoded twice.
        {"/a%20b/%E4%B9%A6.html", "/a%20b/%E4%B9%A6.html"},
        {"/plain/1001.html", "/plain/1001.html"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard guard(lock);
            targets.clear();
        }
        EXPECT_TRUE(crawlOne(server.url(QString::fromUtf8(c.address))).reached) << c.address;
        std::lock_guard guard(lock);
        EXPECT_EQ(targets, std::vector<std::string>{c.sent}) << c.address;
    }
}

TEST(Wire, OnlyTheLastAnswerOfARedirectChainTellsHowToReadTheBody) {
    LocalServer server;
    const std::string page = "<html><body><p>终点</p></body></html>";
    // The hops claim a compressed body in another charset, and a header of their own.
    server.server.Get(R"(/hop/(\d))", [&](const httplib::Request& req, httplib::Response& res) {
        const int left = std::stoi(req.matches[1]);
        res.set_header("Content-Encoding", "gzip");
        res.set_header("X-Hop", "yes");
        res.set_redirect(left > 1 ? "/hop/" + std::to_string(left - 1) : "/end");
        res.set_content("", "text/html; charset=gbk");
    });
    server.server.Get("/end", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html; charset=utf-8");
    });
    server.start();

    for (const char* path : {"/hop/1", "/hop/2"}) {
        HttpRequest request;
        request.url = server.url(QString::fromLatin1(path));
        request.timeout = std::chrono::seconds(5);
        const HttpResponse answer = httpFetch(request);
        EXPECT_TRUE(answer.ok()) << path << ": " << answer.error.toStdString();
        EXPECT_EQ(answer.body.toStdString(), page) << path;

        const Crawled crawled = crawlOne(server.url(QString::fromLatin1(path)));
        ASSERT_TRUE(crawled.reached) << path;
        EXPECT_EQ(crawled.body.toStdString(), page) << path;
        EXPECT_EQ(crawled.contentType, QByteArray("text/html; charset=utf-8")) << path;
        EXPECT_TRUE(crawled.hopHeader.isEmpty()) << path;
        EXPECT_TRUE(crawled.text.contains(QStringLiteral("终点"))) << path;
    }
}

}  // namespace
