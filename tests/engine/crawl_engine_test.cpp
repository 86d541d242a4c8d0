/*
 * Tests CrawlEngine from the outside: a test registers handlers on a LocalServer, starts it, runs
 * a crawl over its addresses, then checks what the handlers recorded, what the callbacks received,
 * the engine's counters or its log. Plain lists of addresses go through crawl(), which wraps them
 * in a ListSpider; tests that need follow-up requests, a pipeline or the engine itself build the
 * spider by hand. The checks rely on engine.crawl() returning only when the crawl is over, since
 * they read results straight after it.
 */
#include "engine/crawl_engine.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QTextCodec>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/response.h"
#include "tests/testing/local_server.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::LocalServer;

namespace {

// A spider made of its start requests; the tests write the callbacks.
class ListSpider : public Spider {
public:
    // With no domains given the crawl is not restricted: tests that leave them out still expect
    // the requests yielded from their callbacks to reach the server.
    explicit ListSpider(std::vector<Request> start, QStringList domains = {})
        : start_(std::move(start)), domains_(std::move(domains)) {}
    QString name() const override { return QStringLiteral("list"); }
    QStringList allowedDomains() const override { return domains_; }
    // Moves the list out rather than copying it, so a spider serves one crawl; a second call would
    // find the list already given away.
    std::vector<Request> startRequests() override { return std::move(start_); }

private:
    std::vector<Request> start_;
    QStringList domains_;
};

// Keeps what reaches it so that a test can look at it after the crawl. The test holds a shared
// pointer of its own to read the results through.
class KeepingPipeline : public Pipeline {
public:
    Item processItem(Item item, Spider&) override {
        // Items must hold exactly a QString: any_cast throws std::bad_any_cast for any other type,
        // a string literal included.
        items.push_back(std::any_cast<QString>(item));
        return item;
    }
    void close(Spider&) override { ++closed; }
    std::vector<QString> items;
    // A count rather than a flag, so that a second close shows up as 2.
    int closed = 0;
};

// Sets only the two time limits. The concurrency caps and the retry limit stay as EngineSettings
// constructs them, so the tests that expect 8 requests per host, 16 in all or three tries are
// checking those defaults and must change along with them.
EngineSettings quickSettings() {
    EngineSettings settings;
    settings.downloadTimeout = std::chrono::seconds(5);
    settings.firstRefusalHold = std::chrono::milliseconds(100);
    return settings;
}

// Runs a crawl and returns the final address and body of every page that reached a callback.
struct Crawl {
    // Both maps are keyed by the address as requested, not the one finally reached, so a test can
    // look a page up by what it asked for even after redirects. A missing key means that no
    // callback ran for that address.
    std::map<QString, QByteArray> bodies;
    std::map<QString, QString> finalUrls;
    CrawlStats stats;
};

// Gives every address a GET whose callback stores the page, then runs the crawl to its end. An
// address listed twice shares one entry in the maps.
Crawl crawl(const std::vector<QString>& urls, EngineSettings settings = quickSettings()) {
    Crawl result;
    std::vector<Request> start;
    for (const QString& url : urls) {
        // The callback takes result by reference but url by value: the loop's reference is gone by
        // the time the callback runs, while result lives until after engine.crawl(). The maps have
        // no lock, so this depends on callbacks not running at the same time as each other.
        start.push_back(Request::get(url, [&result, url](const Response& r, SpiderOutput&) {
            result.bodies[url] = r.body();
            result.finalUrls[url] = r.url();
        }));
    }
    ListSpider spider(std::move(start));
    CrawlEngine engine(std::move(settings));
    engine.crawl(spider);
    // Copied out here because the engine ends with this function.
    result.stats = engine.stats();
    return result;
}

// Packs data in a single deflate call. windowBits picks the wrapper as well as the window: 15
// gives a 32 KB window with a zlib header, and adding 16 gives a gzip header instead.
QByteArray compress(const QByteArray& data, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // One Z_FINISH call completes the stream only if the output has room for all of it.
    // deflateBound gives the worst case for this stream, and 32 bytes are added on top.
    QByteArray out(static_cast<int>(deflateBound(&stream, data.size())) + 32, '\0');
    // zlib's next_in may be declared as a pointer to non-const; deflate only reads through it, so
    // the cast does not let the shared data be changed.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the buffer from its worst-case size to the bytes written; otherwise trailing zeros
    // would be sent as part of the body.
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

}  // namespace

TEST(CrawlEngine, HoldsBothConcurrencyCaps) {
    LocalServer server;
    std::mutex lock;
    std::condition_variable changed;
    int inFlight = 0;
    int maxInFlight = 0;
    // Requests are held until one more than the cap is in flight at once, which a sound engine
    // never lets happen; then none waits. So an engine over its cap shows it however slow the
    // machine, and a sound one is held at its cap until the deadline lets it go. How long that
    // is decides nothing: a sound engine never goes over, however long it is held.
    int cap = 0;
    bool open = false;
    // Keyed by the whole Host header. The same server is reached through several loopback
    // addresses, so the header is what tells the hosts apart.
    std::map<std::string, int> perHost;
    std::map<std::string, int> maxPerHost;
    server.server.Get("/slow", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        {
            std::unique_lock guard(lock);
            // Counts this request before recording the peak, so the peak includes it. All counters
            // change under the one lock, which keeps the total and the per-host figures in step.
            maxInFlight = std::max(maxInFlight, ++inFlight);
            maxPerHost[host] = std::max(maxPerHost[host], ++perHost[host]);
            if (inFlight > cap)
                open = true;
            // Wakes the handlers already waiting so that they look at open again; without it they
            // would sleep on to their own deadlines after the cap was passed.
            changed.notify_all();
            // Well within the crawl's time-out.
            if (!changed.wait_for(guard, std::chrono::seconds(2), [&] { return open; }))
                open = true;
            // Counted down before the answer is sent. The engine can start another request only
            // once it has an answer, so the old and the new request are never both counted and a
            // sound engine cannot appear to go over.
            --inFlight;
            --perHost[host];
        }
        res.set_content("ok", "text/plain");
    });
    server.start();

    // One host alone: its own cap is what limits the crawl.
    std::vector<QString> oneHost;
    // 24 requests are three times the host's cap, so there are always enough waiting to fill all 8
    // places.
    for (int i = 0; i < 24; ++i)
        oneHost.push_back(server.url(QStringLiteral("/slow?n=%1").arg(i)));
    cap = 8;
    EXPECT_EQ(crawl(oneHost).bodies.size(), oneHost.size());
    // Equality checks both sides: 9 would mean that the cap was broken, 7 that the engine left a
    // place unused.
    EXPECT_EQ(maxInFlight, 8);

    // Three hosts: the crawl's cap holds, and no host goes over its own.
    maxInFlight = 0;
    maxPerHost.clear();
    cap = 16;
    // Left true from the first crawl, this would let each request through at once, and 16 might
    // never be in flight together.
    open = false;
    std::vector<QString> threeHosts;
    // The hosts take turns in the list: 72 requests, 24 to each. At 8 per host the three could
    // hold 24 at once, so here the crawl's cap of 16 is what limits them.
    for (int i = 0; i < 24; ++i)
        for (const char* host : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
            threeHosts.push_back(
                server.url(QStringLiteral("/slow?n=%1").arg(i), QString::fromLatin1(host)));
    EXPECT_EQ(crawl(threeHosts).bodies.size(), threeHosts.size());
    EXPECT_EQ(maxInFlight, 16);
    // Without this, hosts missing from the map would let the loop below pass without checking
    // them.
    ASSERT_EQ(maxPerHost.size(), 3u);
    // Only an upper bound: 16 places can be shared out as 8, 8 and 0 or as 6, 5 and 5, so no
    // single host has to reach 8.
    for (const auto& [host, most] : maxPerHost)
        EXPECT_LE(most, 8) << host;
}

// A host that closes every connection frees its slot with each answer; the next request needs a
// new connection, and must go out while the answer is worked on, not after its callback. The
// first page's callback waits for the server to be asked for the second, which an engine that
// sends it only after the callbacks never lets happen. The wait's length decides nothing: a sound
// engine has sent the request before the callback begins. It leans on a handshake with a
// loopback listener being over as soon as connect() returns, which Linux keeps and Windows does
// not promise.
#ifndef _WIN32
TEST(CrawlEngine, ASlotFreedByAClosedConnectionIsRefilledBeforeTheCallbacks) {
    LocalServer server;
    // The server closes each connection after one answer, so no request can reuse the connection
    // of the one before.
    server.server.set_keep_alive_max_count(1);
    std::mutex lock;
    std::condition_variable asked;
    std::set<int> askedFor;
    // Each connection has its own client port, so the number of distinct ports shows how many
    // connections were made.
    std::set<int> clientPorts;
    server.server.Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard guard(lock);
            askedFor.insert(std::atoi(req.get_param_value("n").c_str()));
            clientPorts.insert(req.remote_port);
        }
        asked.notify_all();
        res.set_content("page", "text/plain");
    });
    server.start();

    EngineSettings settings = quickSettings();
    // With one place per host, page 2 cannot be asked for until page 1 has given its place back,
    // which makes the moment of the refill visible.
    settings.concurrentRequestsPerHost = 1;
    constexpr int kPages = 4;
    std::vector<int> nextAskedBeforeCallback;
    std::vector<Request> start;
    for (int n = 1; n <= kPages; ++n)
        start.push_back(Request::get(server.url(QStringLiteral("/page?n=%1").arg(n)),
                                     [&, n](const Response&, SpiderOutput&) {
                                         // The last page has no successor to wait for.
                                         if (n == kPages)
                                             return;
                                         std::unique_lock guard(lock);
                                         // Waiting releases the lock, which the handler needs to
                                         // record page n + 1. If that request is never sent, the
                                         // wait ends after five seconds and n is left out of the
                                         // list.
                                         if (asked.wait_for(guard, std::chrono::seconds(5), [&] {
                                                 return askedFor.count(n + 1) > 0;
                                             }))
                                             nextAskedBeforeCallback.push_back(n);
                                     }));
    ListSpider spider(std::move(start));
    CrawlEngine engine(settings);
    engine.crawl(spider);

    EXPECT_EQ(engine.stats().count(QStringLiteral("downloader/response_count")), kPages);
    // Every page came on a connection of its own.
    EXPECT_EQ(clientPorts.size(), static_cast<std::size_t>(kPages));
    // Pages 1 to 3 each saw the next one asked for in time; the order also shows that the
    // callbacks ran in the order of the start requests.
    EXPECT_EQ(nextAskedBeforeCallback, (std::vector<int>{1, 2, 3}));
}
#endif

TEST(CrawlEngine, RetriesPassingFailuresAndGivesUpAfterTwo) {
    LocalServer server;
    std::mutex lock;
    std::map<std::string, int> hits;
    // /status/<code>/<failures>: answers <code> that many times, then 200.
    server.server.Get(R"(/status/(\d+)/(\d+))",
                      [&](const httplib::Request& req, httplib::Response& res) {
                          int seen;
                          {
                              std::lock_guard guard(lock);
                              // Counts this try, starting from 1. For /status/503/2 the tries see
                              // 1, 2 and 3: the first two are within the 2 failures and answer
                              // 503, the third answers 200.
                              seen = ++hits[req.path];
                          }
                          const int failures = std::stoi(req.matches[2]);
                          res.status = seen <= failures ? std::stoi(req.matches[1]) : 200;
                          res.set_content("body", "text/plain");
                      });
    server.start();

    // requests is the number of tries the server should see: failures plus one for a status that
    // is retried, but no more than three, the first try and two retries.
    struct Case {
        int status;
        int failures;
        bool delivered;
        int requests;
    };
    // {502, 3} fails on all three tries and is given up, while {503, 2} succeeds on the last one
    // allowed. 404 and 403 are not retried, so they stop at one request although a second would
    // get 200. With 0 failures the first answer is already 200.
    const Case cases[] = {
        {503, 2, true, 3},  {500, 1, true, 2},  {502, 3, false, 3}, {504, 1, true, 2},
        {522, 1, true, 2},  {524, 1, true, 2},  {408, 1, true, 2},  {429, 2, true, 3},
        {404, 1, false, 1}, {403, 1, false, 1}, {301, 0, true, 1},
    };
    // Each case has its own path, so the counts in hits do not run into each other, and its own
    // engine, so no state is carried over.
    for (const Case& c : cases) {
        const QString url =
            server.url(QStringLiteral("/status/%1/%2").arg(c.status).arg(c.failures));
        const Crawl result = crawl({url});
        EXPECT_EQ(result.bodies.count(url), c.delivered ? 1u : 0u) << c.status;
        std::lock_guard guard(lock);
        EXPECT_EQ(hits[QStringLiteral("/status/%1/%2").arg(c.status).arg(c.failures).toStdString()],
                  c.requests)
            << c.status;
    }
}

TEST(CrawlEngine, RetriesWhatCouldNotConnectOrTimedOut) {
    // The slow page answers only once the crawl is over: every try of it times out.
    std::mutex lock;
    // Declared before the server, and so destroyed after it: a handler may still be waiting on
    // these when the test ends, and must not be left using objects that are gone.
    std::condition_variable over;
    bool crawlOver = false;
    std::atomic<int> slowHits{0};
    LocalServer server;
    server.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        ++slowHits;
        std::unique_lock guard(lock);
        over.wait(guard, [&] { return crawlOver; });
        res.set_content("late", "text/plain");
    });
    server.start();
    // Let go before the server stops, however the test ends.
    struct EndCrawl {
        std::function<void()> end;
        // Also runs when the test leaves early. Running after the explicit call below does no
        // harm, as it only sets the flag again.
        ~EndCrawl() { end(); }
    } endCrawl{[&] {
        std::lock_guard guard(lock);
        crawlOver = true;
        over.notify_all();
    }};

    // A port that nothing listens on: take one from a server and close it again.
    int closedPort;
    {
        LocalServer gone;
        gone.start();
        closedPort = gone.port();
    }

    EngineSettings settings = quickSettings();
    // Must be short, since each of the three tries of the slow page runs for the whole time-out.
    settings.downloadTimeout = std::chrono::milliseconds(200);
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort);
    const Crawl result = crawl({server.url(QStringLiteral("/slow")), refused}, settings);
    endCrawl.end();

    EXPECT_TRUE(result.bodies.empty());
    EXPECT_EQ(slowHits.load(), 3);
    // Two addresses with three tries each make 6 requests. Of these 2 × 2 = 4 are retries, and
    // both addresses run out of them.
    EXPECT_EQ(result.stats.count(QStringLiteral("downloader/request_count")), 6);
    EXPECT_EQ(result.stats.count(QStringLiteral("retry/count")), 4);
    EXPECT_EQ(result.stats.count(QStringLiteral("retry/max_reached")), 2);
}

TEST(CrawlEngine, FollowsRedirectsOverHttpOnly) {
    LocalServer server;
    server.server.Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        // Counts down through the path: /hop/3 redirects to /hop/2, /hop/1 and /hop/0, so the
        // number in the address is the number of redirects to follow.
        const int left = std::stoi(req.matches[1]);
        if (left == 0) {
            res.set_content("arrived", "text/plain");
        } else {
            res.set_redirect("/hop/" + std::to_string(left - 1));
        }
    });
    server.server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        // A redirect to another scheme must end the request with no page delivered, not read a
        // local file.
        res.set_redirect("file:///etc/passwd");
    });
    server.start();

    const QString three = server.url(QStringLiteral("/hop/3"));
    const QString twenty = server.url(QStringLiteral("/hop/20"));
    // One redirect past the limit: 20 are followed to the end, the 21st is refused.
    const QString tooMany = server.url(QStringLiteral("/hop/21"));
    const QString toFile = server.url(QStringLiteral("/to-file"));
    const Crawl result = crawl({three, twenty, tooMany, toFile});

    EXPECT_EQ(result.bodies.at(three), QByteArray("arrived"));
    EXPECT_EQ(result.finalUrls.at(three), server.url(QStringLiteral("/hop/0")));
    EXPECT_EQ(result.bodies.count(twenty), 1u);
    EXPECT_EQ(result.bodies.count(tooMany), 0u);
    EXPECT_EQ(result.bodies.count(toFile), 0u);
}

TEST(CrawlEngine, DecompressesAndRefusesOversizedAnswers) {
    LocalServer server;
    // 3 + 5000 + 4 = 5007 bytes, below the limit of 10000 set further down, so a page that fails
    // to arrive is not being refused for its size.
    const QByteArray page = QByteArray("<p>").repeated(1) + QByteArray(5000, 'x') + "</p>";
    server.server.Get("/gzip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        const QByteArray packed = compress(page, 15 + 16);
        res.set_content(packed.constData(), packed.size(), "text/html");
    });
    server.server.Get("/deflate", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "deflate");
        // HTTP's "deflate" coding means the zlib format, so the stream needs the zlib header that
        // 15 gives, not a bare deflate stream.
        const QByteArray packed = compress(page, 15);
        res.set_content(packed.constData(), packed.size(), "text/html");
    });
    // cpp-httplib picks brotli itself when the client offers it.
    server.server.Get("/auto", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page.constData(), page.size(), "text/html");
    });
    server.server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        const QByteArray big(20000, 'y');
        res.set_content(big.constData(), big.size(), "application/octet-stream");
    });
    // Small on the wire, too large once unpacked.
    server.server.Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        // 20000 equal bytes pack into far fewer than 10000, so a limit checked only against the
        // bytes received would let this through; the unpacked size has to be checked too.
        const QByteArray packed = compress(QByteArray(20000, 'z'), 15 + 16);
        res.set_content(packed.constData(), packed.size(), "text/html");
    });
    server.start();

    EngineSettings settings = quickSettings();
    settings.maxResponseSize = 10000;
    const QString gzip = server.url(QStringLiteral("/gzip"));
    const QString deflate = server.url(QStringLiteral("/deflate"));
    const QString automatic = server.url(QStringLiteral("/auto"));
    const QString big = server.url(QStringLiteral("/big"));
    const QString bomb = server.url(QStringLiteral("/bomb"));
    const Crawl result = crawl({gzip, deflate, automatic, big, bomb}, settings);

    EXPECT_EQ(result.bodies.at(gzip), page);
    EXPECT_EQ(result.bodies.at(deflate), page);
    EXPECT_EQ(result.bodies.at(automatic), page);
    EXPECT_EQ(result.bodies.count(big), 0u);
    EXPECT_EQ(result.bodies.count(bomb), 0u);
    // Neither is worth a retry: the same answer would come again.
    EXPECT_EQ(result.stats.count(QStringLiteral("retry/count")), 0);
}

TEST(CrawlEngine, FiltersDuplicatesAndOffsiteRequestsUnlessFlagged) {
    LocalServer server;
    std::mutex lock;
    std::map<std::string, int> hits;
    server.server.Get(R"(/page/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        ++hits[req.get_header_value("Host").substr(0, 9) + req.path];
        res.set_content("page", "text/plain");
    });
    server.start();

    const QString onsite = server.url(QStringLiteral("/page/a"));
    const QString offsite = server.url(QStringLiteral("/page/b"), QStringLiteral("127.0.0.2"));
    std::vector<Request> start;
    // Start requests are exempt from the domain check.
    start.push_back(
        Request::get(server.url(QStringLiteral("/page/start"), QStringLiteral("127.0.0.3")),
                     [&](const Response&, SpiderOutput& out) {
                         // Of the three requests for the same page the first goes out, the second
                         // is dropped as a duplicate, and the third goes out because its flag, the
                         // last argument, skips the filter. The offsite page is likewise dropped
                         // without the flag and fetched with it.
                         out.yieldRequest(Request::get(onsite, {}));
                         out.yieldRequest(Request::get(onsite, {}));
                         out.yieldRequest(Request::get(onsite, {}, true));
                         out.yieldRequest(Request::get(offsite, {}));
                         out.yieldRequest(Request::get(offsite, {}, true));
                     }));
    ListSpider spider(std::move(start), {QStringLiteral("0.0.1")});
    CrawlEngine engine(quickSettings());
    engine.crawl(spider);

    std::lock_guard guard(lock);
    EXPECT_EQ(hits["127.0.0.3/page/start"], 1);
    EXPECT_EQ(hits["127.0.0.1/page/a"], 2);
    EXPECT_EQ(hits["127.0.0.2/page/b"], 1);
    // Exactly one each: the offsite request that was dropped is not counted as a duplicate as
    // well, and flagged requests are counted in neither.
    EXPECT_EQ(engine.stats().count(QStringLiteral("dupefilter/filtered")), 1);
    EXPECT_EQ(engine.stats().count(QStringLiteral("offsite/filtered")), 1);
}

TEST(CrawlEngine, KeepsCookiesAndSendsDefaultHeaders) {
    LocalServer server;
    std::string cookieSeen;
    std::string agentSeen;
    std::string overriddenAgent;
    server.server.Get("/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "session=abc; Path=/");
        res.set_content("hello", "text/plain");
    });
    server.server.Get("/inside", [&](const httplib::Request& req, httplib::Response& res) {
        cookieSeen = req.get_header_value("Cookie");
        agentSeen = req.get_header_value("User-Agent");
        res.set_content("inside", "text/plain");
    });
    server.server.Get("/own-agent", [&](const httplib::Request& req, httplib::Response& res) {
        overriddenAgent = req.get_header_value("User-Agent");
        res.set_content("own", "text/plain");
    });
    server.start();

    std::vector<Request> start;
    start.push_back(
        Request::get(server.url(QStringLiteral("/login")), [&](const Response&, SpiderOutput& out) {
            // Yielded from the login page's callback, so it cannot go out before the answer that
            // sets the cookie has arrived.
            out.yieldRequest(Request::get(server.url(QStringLiteral("/inside")), {}));
            Request own = Request::get(server.url(QStringLiteral("/own-agent")), {});
            // Written in lower case on purpose: header names ignore case, so this has to replace
            // the default "User-Agent" rather than stand beside it.
            own.headers << qMakePair(QByteArrayLiteral("user-agent"), QByteArrayLiteral("mine"));
            out.yieldRequest(own);
        }));
    ListSpider spider(std::move(start));
    EngineSettings settings = quickSettings();
    settings.defaultHeaders << qMakePair(QByteArrayLiteral("User-Agent"),
                                         QByteArrayLiteral("bot/1"));
    CrawlEngine engine(settings);
    engine.crawl(spider);

    // Only the name and value go back to the server; the Path attribute is for the client's own
    // use.
    EXPECT_EQ(cookieSeen, "session=abc");
    EXPECT_EQ(agentSeen, "bot/1");
    EXPECT_EQ(overriddenAgent, "mine");
}

// One request at a time: every request after the first goes out on the handle of the one before.
TEST(CrawlEngine, ARequestTakesNothingFromTheRequestBeforeIt) {
    LocalServer server;
    std::mutex lock;
    std::vector<std::string> seen;
    // Writes down everything that could leak from one request to the next: method, body, the
    // request's own header and cookies. Parts that are absent show as empty.
    const auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        seen.push_back(req.method + " " + req.path + " body=" + req.body + " own=" +
                       req.get_header_value("X-Own") + " cookie=" + req.get_header_value("Cookie"));
        res.set_content("ok", "text/plain");
    };
    server.server.Post("/form", record);
    server.server.Get("/after", record);
    server.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        const std::string big(20000, 'y');
        res.set_content(big, "text/plain");
    });
    server.server.Get("/small", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("small", "text/plain");
    });
    server.start();

    QByteArray small;
    std::vector<Request> start;
    // Starts as a GET and is turned into a POST below, so that a method, a body and a header of
    // its own are set before the plain GETs follow.
    Request form = Request::get(server.url(QStringLiteral("/form")), [&](const Response&,
                                                                         SpiderOutput& out) {
        out.yieldRequest(Request::get(server.url(QStringLiteral("/after")), {}));
        // Refused as too large; the next one on its handle is read whole.
        out.yieldRequest(Request::get(server.url(QStringLiteral("/big")), {}));
        out.yieldRequest(Request::get(server.url(QStringLiteral("/small")),
                                      [&](const Response& r, SpiderOutput&) { small = r.body(); }));
    });
    form.method = "POST";
    form.body = "a=1";
    form.headers << qMakePair(QByteArrayLiteral("X-Own"), QByteArrayLiteral("yes"));
    start.push_back(std::move(form));
    ListSpider spider(std::move(start));
    EngineSettings settings = quickSettings();
    // Makes the requests run strictly one after another, which the sharing of a handle described
    // above depends on.
    settings.concurrentRequests = 1;
    settings.maxResponseSize = 10000;
    CrawlEngine engine(settings);
    engine.crawl(spider);

    std::lock_guard guard(lock);
    // Only /form and /after use the recording handler, so /big and /small do not appear. The GET
    // must show no body and no X-Own left from the POST.
    EXPECT_EQ(seen, (std::vector<std::string>{"POST /form body=a=1 own=yes cookie=",
                                              "GET /after body= own= cookie="}));
    EXPECT_EQ(small, QByteArray("small"));
    // The one failure is /big, at 20000 bytes against a limit of 10000. /small arriving whole
    // shows that the broken-off transfer left nothing behind.
    EXPECT_EQ(engine.stats().count(QStringLiteral("failed_request_count")), 1);
}

TEST(CrawlEngine, CallbackErrorsEndOnlyThatCallbackAndCollectorsCloseOnce) {
    LocalServer server;
    server.server.Get(R"(/item/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Content-Type", "text/html; charset=gbk");
        res.set_content(
            QTextCodec::codecForName("GBK")
                ->fromUnicode(
                    QStringLiteral("<p>章%1</p>").arg(QString::fromStdString(req.matches[1])))
                .toStdString(),
            "text/html; charset=gbk");
    });
    server.start();

    // The log file is named by a relative path, so it lands in this directory. The object must
    // outlive the crawl and the reading of the log.
    testing_support::TempCurrentDir dir;
    std::vector<Request> start;
    for (int i = 1; i <= 4; ++i) {
        start.push_back(Request::get(server.url(QStringLiteral("/item/%1").arg(i)),
                                     [i](const Response& r, SpiderOutput& out) {
                                         // Yielded before the throw, so item 2 has to be kept even
                                         // though its callback fails. The text is sent as GBK, so
                                         // it compares equal only if the page was decoded by its
                                         // declared charset.
                                         out.yieldItem(*r.xpathFirst(QStringLiteral("//p/text()")));
                                         if (i == 2)
                                             throw std::runtime_error("broken page");
                                     }));
    }
    ListSpider spider(std::move(start));
    auto pipeline = std::make_shared<KeepingPipeline>();
    EngineSettings settings = quickSettings();
    settings.logFile = QStringLiteral("crawl.log");
    CrawlEngine engine(settings);
    engine.addPipeline(pipeline);
    engine.crawl(spider);

    // The pages may finish in any order, so the items are sorted before they are compared.
    std::sort(pipeline->items.begin(), pipeline->items.end());
    EXPECT_EQ(pipeline->items,
              (std::vector<QString>{QStringLiteral("章1"), QStringLiteral("章2"),
                                    QStringLiteral("章3"), QStringLiteral("章4")}));
    EXPECT_EQ(pipeline->closed, 1);
    EXPECT_EQ(engine.stats().count(QStringLiteral("spider_exceptions")), 1);
    // The engine still exists here, so the log must be complete on disk when crawl() returns, not
    // only once the engine is destroyed.
    const QString log =
        QString::fromUtf8(testing_support::readFile(dir.file(QStringLiteral("crawl.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("/item/2>: broken page"))) << log.toStdString();
}

TEST(CrawlEngine, LogsOpeningFailuresStatsAndClosing) {
    LocalServer server;
    server.server.Get("/missing",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.server.Get("/busy",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    server.start();

    testing_support::TempCurrentDir dir;
    EngineSettings settings = quickSettings();
    settings.botName = QStringLiteral("testbot");
    settings.logFile = QStringLiteral("crawl.log");
    // The result is dropped: neither page is delivered, and what matters is the log.
    crawl({server.url(QStringLiteral("/missing")), server.url(QStringLiteral("/busy"))}, settings);

    const QStringList lines =
        QString::fromUtf8(testing_support::readFile(dir.file(QStringLiteral("crawl.log"))))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const auto has = [&](const QString& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString& line) { return line.contains(text); });
    };
    // Stops the test here on an empty log, since first() and last() must not be called on an empty
    // list.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().contains(QStringLiteral("[testbot] INFO: Spider opened: list")));
    EXPECT_TRUE(has(QStringLiteral("BOT_NAME=testbot")));
    EXPECT_TRUE(has(QStringLiteral("Request failed <GET ") +
                    server.url(QStringLiteral("/missing")) +
                    QStringLiteral("> (retried 0 times): HTTP status 404")));
    EXPECT_TRUE(has(QStringLiteral("Request failed <GET ") + server.url(QStringLiteral("/busy")) +
                    QStringLiteral("> (retried 2 times): HTTP status 500")));
    // The 500 is tried three times, which gives three responses and two retries; the 404 is final
    // at once and adds nothing to the retry count.
    EXPECT_TRUE(has(QStringLiteral("'downloader/response_status_count/500': 3")));
    EXPECT_TRUE(has(QStringLiteral("'retry/count': 2")));
    EXPECT_TRUE(has(QStringLiteral("'finish_reason': 'finished'")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("INFO: Spider closed (finished)")));
}
