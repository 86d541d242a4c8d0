// The user's words for a failed request: the table from a failure's kind and the engine's text
// to the reason, and the same reasons as real failures on loopback bring them.
#include "engine/failure_reason.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "engine/crawl_engine.h"
#include "tests/testing/local_server.h"

using namespace tomeloom;
using testing_support::LocalServer;

namespace {

QString u(const char* text) {
    return QString::fromUtf8(text);
}

TEST(FailureReason, EveryKindReadsInChineseAndNamesTheHost) {
    const QString host = QStringLiteral("www.example.com");
    struct Case {
        FailureKind kind;
        QString engineText;
        const char* reason;
    };
    // A Status row carries its number inside the engine's text, and 429 also gets the throttling
    // words in front. Of the two Other rows, the Chinese text passes through unchanged, while the
    // English one gives way to a general sentence naming the host.
    const Case cases[] = {
        {FailureKind::CouldNotConnect,
         QStringLiteral("Failed to connect to www.example.com port 80: Connection refused"),
         "无法连接网站 www.example.com"},
        {FailureKind::Unresolved, QStringLiteral("Could not resolve host: www.example.com"),
         "找不到网站 www.example.com（域名无法解析）"},
        {FailureKind::NoAnswer, QStringLiteral("Connection timed out after 10001 milliseconds"),
         "网站 www.example.com 没有应答（连接超时）"},
        {FailureKind::TimedOut, QStringLiteral("no data for 5000 ms"),
         "网站 www.example.com 没有应答（等待数据超时）"},
        {FailureKind::BrokeOff, QStringLiteral("Recv failure: Connection reset by peer"),
         "与网站 www.example.com 的连接中断"},
        {FailureKind::Status, statusFailureText(503),
         "网站 www.example.com 返回 HTTP 503（服务暂时不可用）"},
        {FailureKind::Status, statusFailureText(404),
         "网站 www.example.com 返回 HTTP 404（页面不存在）"},
        {FailureKind::Status, statusFailureText(418),
         "网站 www.example.com 返回 HTTP 418（请求被拒绝）"},
        {FailureKind::Status, statusFailureText(429),
         "网站限流：网站 www.example.com 返回 HTTP 429（请求过多）"},
        {FailureKind::Refused, QStringLiteral("refused: a private address"),
         "出于安全考虑未访问网站 www.example.com（内网地址，或由 https 转向 http）"},
        // A reason of the spider's own is already the user's.
        {FailureKind::Other, u("网站返回了限流页面"), "网站返回了限流页面"},
        {FailureKind::Other, QStringLiteral("no page answered for 120 s"),
         "请求网站 www.example.com 失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(failureReason(c.kind, c.engineText, host), u(c.reason));
    }
    // No host known: the site all the same, and no stray blanks.
    EXPECT_EQ(failureReason(FailureKind::NoAnswer, QString(), QString()),
              u("网站没有应答（连接超时）"));
    EXPECT_EQ(statusOfFailureText(statusFailureText(502)), 502);
    // A fourth digit makes the text no status at all; it must not be read as 503.
    EXPECT_EQ(statusOfFailureText(QStringLiteral("HTTP status 5030")), std::nullopt);
}

// Its list is moved out by startRequests(), so each crawl needs a new object.
class ListSpider : public Spider {
public:
    explicit ListSpider(std::vector<Request> start) : start_(std::move(start)) {}
    QString name() const override { return QStringLiteral("list"); }
    std::vector<Request> startRequests() override { return std::move(start_); }

private:
    std::vector<Request> start_;
};

// What the engine tells of one request that fails, in the user's words.
QString reasonOf(const QString& url, std::chrono::milliseconds stall = {}) {
    EngineSettings settings;
    settings.downloadTimeout = std::chrono::seconds(5);
    // With no retries, the first ordinary failure is final. A 429 or 503 is held instead, so the
    // short first hold and the deadline below keep those cases brief.
    settings.retryTimes = 0;
    settings.firstRefusalHold = std::chrono::milliseconds(10);
    Request request = Request::get(url, [](const Response&, SpiderOutput&) {});
    request.stall_timeout = stall;
    // A host that answers 429 or 503 is waited out while its holds are short; the test's
    // request has no time for that.
    request.retry_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Comes back unchanged if on_failure never runs, so a missing report shows up plainly in the
    // failed comparison.
    QString reason = QStringLiteral("(no failure)");
    // Writing to a local by reference works because crawl() finishes before this function returns.
    // The host is fixed since each address the test passes is on 127.0.0.1.
    request.on_failure = [&reason, url](const QString& text, FailureKind kind) {
        reason = failureReason(kind, text, QStringLiteral("127.0.0.1"));
    };
    std::vector<Request> start;
    start.push_back(std::move(request));
    ListSpider spider(std::move(start));
    CrawlEngine engine(std::move(settings));
    engine.crawl(spider);
    return reason;
}

TEST(FailureReason, RealFailuresOnLoopbackGiveTheirReasons) {
    std::mutex lock;
    std::condition_variable over;
    bool done = false;
    LocalServer server;
    server.server.Get("/503",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    server.server.Get("/429",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 429; });
    server.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock guard(lock);
        // Holds the request open with nothing sent. The predicate covers false wakeups and a
        // release that came before the wait began.
        over.wait(guard, [&] { return done; });
        res.set_content("late", "text/plain");
    });
    server.start();
    // Lets the waiting handler go on every way out of the test. It is declared after the server
    // and so destroyed before it, while the mutex and the condition, declared earlier, still
    // exist. Releasing twice is harmless: done is just set again.
    struct Release {
        std::function<void()> release;
        ~Release() { release(); }
    } release{[&] {
        std::lock_guard guard(lock);
        done = true;
        over.notify_all();
    }};
    // The server is started only to obtain a port and is destroyed at the end of the block, so a
    // later connection to that port finds no listener unless another program has taken it
    // meanwhile.
    int closedPort;
    {
        LocalServer gone;
        gone.start();
        closedPort = gone.port();
    }

    EXPECT_EQ(reasonOf(server.url(QStringLiteral("/503"))),
              u("网站 127.0.0.1 返回 HTTP 503（服务暂时不可用）"));
    EXPECT_EQ(reasonOf(server.url(QStringLiteral("/429"))),
              u("网站限流：网站 127.0.0.1 返回 HTTP 429（请求过多）"));
    EXPECT_EQ(reasonOf(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)),
              u("无法连接网站 127.0.0.1"));
    // The 300 ms stall limit runs out well before the 5 s download timeout, so the reason speaks
    // of waiting for data, not of connecting.
    EXPECT_EQ(reasonOf(server.url(QStringLiteral("/silent")), std::chrono::milliseconds(300)),
              u("网站 127.0.0.1 没有应答（等待数据超时）"));
    // Frees the handler as soon as the last check is done; the destructor then repeats it without
    // effect.
    release.release();
}

}  // namespace
