// How the crawl paces a host that refuses: holds, halving, climbing back, and when it gives up.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/crawl_engine.h"
#include "engine/host_pace.h"
#include "engine/response.h"
#include "tests/testing/local_server.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::LocalServer;
using Clock = std::chrono::steady_clock;

namespace {

class StartSpider : public Spider {
public:
    explicit StartSpider(std::vector<Request> start) : start_(std::move(start)) {}
    QString name() const override { return QStringLiteral("pace"); }
    std::vector<Request> startRequests() override { return std::move(start_); }

private:
    std::vector<Request> start_;
};

constexpr std::chrono::milliseconds kRefusalDelay{60};

std::string httpDate(std::chrono::system_clock::time_point when) {
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count(), Qt::UTC);
    return QLocale::c()
        .toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toStdString();
}

// A server whose every answer is chosen by a script from the path and how often the path was
// asked; it records when each request came and how many were open at once.
class ScriptedServer {
public:
    struct Answer {
        int status = 200;
        std::string retryAfter;  // sent when not empty
        std::string body = "page";
    };
    using Script = std::function<Answer(const std::string& path, int nth)>;

    explicit ScriptedServer(Script script) : script_(std::move(script)) {
        server_.server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            int nth;
            {
                std::lock_guard guard(lock_);
                nth = ++count_[req.path];
                arrivals.push_back(Clock::now());
                mostOpen = std::max(mostOpen, ++open_);
            }
            const Answer answer = script_(req.path, nth);
            // Long enough that the crawl keeps several requests open at once; a refusal comes
            // later still, so that whatever was sent with the refused request has arrived
            // before the crawl reads the refusal.
            std::this_thread::sleep_for(answer.status == 200 ? std::chrono::milliseconds(20)
                                                             : kRefusalDelay);
            res.status = answer.status;
            if (!answer.retryAfter.empty())
                res.set_header("Retry-After", answer.retryAfter);
            res.set_content(answer.body, "text/html");
            std::lock_guard guard(lock_);
            --open_;
        });
        server_.start();
    }
    ~ScriptedServer() { server_.stop(); }
    QString url(const std::string& path) const { return server_.url(QString::fromStdString(path)); }
    int count(const std::string& path) {
        std::lock_guard guard(lock_);
        return count_[path];
    }
    std::vector<Clock::time_point> arrivalTimes() {
        std::lock_guard guard(lock_);
        return arrivals;
    }

    int mostOpen = 0;

private:
    Script script_;
    LocalServer server_;
    std::mutex lock_;
    std::map<std::string, int> count_;
    std::vector<Clock::time_point> arrivals;
    int open_ = 0;
};

struct PaceRun {
    std::map<QString, QByteArray> bodies;
    std::map<QString, QString> failures;
    std::vector<std::pair<Clock::time_point, PaceReport>> reports;
    CrawlStats stats;
};

EngineSettings paceSettings() {
    EngineSettings settings;
    settings.downloadTimeout = std::chrono::seconds(5);
    settings.firstRefusalHold = std::chrono::milliseconds(150);
    settings.quietStretch = std::chrono::milliseconds(150);
    return settings;
}

// Crawls the addresses; a callback that `refuseFirst` names asks for its page again once.
PaceRun crawlPaced(const QStringList& urls, const EngineSettings& settings,
                   const QStringList& refuseFirst = {}) {
    PaceRun run;
    std::vector<Request> start;
    auto refused = std::make_shared<std::map<QString, int>>();
    for (const QString& url : urls) {
        Request request = Request::get(
            url, [&run, url, refused, refuseFirst](const Response& r, SpiderOutput& out) {
                if (refuseFirst.contains(url) && (*refused)[url]++ == 0) {
                    out.retryLater(QStringLiteral("the page says: too many requests"));
                    return;
                }
                run.bodies[url] = r.body();
            });
        request.errback = [&run, url](const QString& reason) { run.failures[url] = reason; };
        start.push_back(std::move(request));
    }
    StartSpider spider(std::move(start));
    CrawlEngine engine(settings);
    engine.onPace(
        [&run](const PaceReport& report) { run.reports.emplace_back(Clock::now(), report); });
    engine.crawl(spider);
    run.stats = engine.stats();
    return run;
}

std::string dump(const PaceRun& run, const std::vector<Clock::time_point>& arrivals) {
    std::string out;
    const auto t0 = arrivals.front();
    const auto ms = [t0](Clock::time_point t) {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count());
    };
    for (auto a : arrivals)
        out += "\n arrival " + ms(a);
    for (auto& [t, r] : run.reports)
        out += "\n report " + ms(t) + " held " + std::to_string(r.heldFor.count()) + " conc " +
               std::to_string(r.concurrency);
    return out;
}

// No request reached the server while a hold the engine had announced was still running.
void expectNothingDuringHolds(const PaceRun& run, const std::vector<Clock::time_point>& arrivals,
                              const std::string& what) {
    for (const auto& [told, report] : run.reports) {
        if (report.heldFor.count() == 0)
            continue;
        // A request the engine sent before it read the refusal (the callback's verdict on a
        // page comes after the freed slot was refilled) may reach the server a moment after.
        const Clock::time_point begin = told + std::chrono::milliseconds(50);
        const Clock::time_point end = report.heldUntil;
        for (const Clock::time_point arrival : arrivals)
            EXPECT_FALSE(arrival > begin && arrival < end)
                << what << ": a request came "
                << std::chrono::duration_cast<std::chrono::milliseconds>(end - arrival).count()
                << " ms before the hold's end" << dump(run, arrivals);
    }
}

}  // namespace

TEST(HostPace, ReadsRetryAfterInSecondsAndAsADate) {
    const auto now = std::chrono::system_clock::now();
    const auto in = [&](int seconds) {
        return QByteArray::fromStdString(httpDate(now + std::chrono::seconds(seconds)));
    };
    const std::pair<QByteArray, std::optional<long long>> cases[] = {
        {"2", 2},
        {" 120 ", 120},
        {"0", 0},
        {"-5", 0},
        {in(30), 29},  // the date has whole seconds; now has a fraction past the last one
        {in(-30), 0},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 0},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, seconds] : cases) {
        const auto parsed = parseRetryAfter(value, now);
        ASSERT_EQ(parsed.has_value(), seconds.has_value()) << value.constData();
        if (seconds) {
            EXPECT_GE(parsed->count(), *seconds) << value.constData();
            EXPECT_LE(parsed->count(), *seconds + 1) << value.constData();
        }
    }
}

TEST(CrawlPace, ARefusalHoldsTheHostUntilItsWaitIsOverWithoutUsingRetries) {
    struct Case {
        const char* name;
        int status;  // 0: two 200 pages the callback calls refusals, a run of them
        std::function<std::string()> retryAfter;
        std::chrono::milliseconds leastWait;
        // A 503 naming its end is an outage: the host is held, its pace stays.
        int concurrencyAfter = 1;
    };
    const Case cases[] = {
        {"429, Retry-After in seconds", 429, [] { return std::string("1"); },
         std::chrono::seconds(1)},
        {"429, Retry-After as a date", 429,
         [] { return httpDate(std::chrono::system_clock::now() + std::chrono::seconds(2)); },
         std::chrono::seconds(1)},
        {"429 without a wait", 429, [] { return std::string(); }, std::chrono::milliseconds(150)},
        {"503 without a wait", 503, [] { return std::string(); }, std::chrono::milliseconds(150)},
        {"503, Retry-After in seconds", 503, [] { return std::string("1"); },
         std::chrono::seconds(1), 2},
        {"a run of pages that are refusals", 0, [] { return std::string(); },
         std::chrono::milliseconds(150)},
    };
    for (const Case& c : cases) {
        std::mutex lock;
        Clock::time_point refusedAt;
        std::string dateSent;
        ScriptedServer server([&](const std::string& path, int nth) {
            ScriptedServer::Answer answer;
            if (path == "/p1" && nth <= 2 && c.status != 0) {
                answer.status = c.status;
                answer.retryAfter = c.retryAfter();
                std::lock_guard guard(lock);
                refusedAt = Clock::now();
            }
            return answer;
        });
        QStringList urls;
        for (int i = 1; i <= 6; ++i)
            urls << server.url("/p" + std::to_string(i));
        EngineSettings settings = paceSettings();
        settings.concurrentRequestsPerHost = 2;
        testing_support::TempCurrentDir dir;
        settings.logFile = QStringLiteral("crawl.log");
        const PaceRun run =
            crawlPaced(urls, settings, c.status == 0 ? urls.mid(0, 2) : QStringList{});

        EXPECT_EQ(run.bodies.size(), 6u) << c.name;
        EXPECT_TRUE(run.failures.empty()) << c.name;
        // Twice refused by status, never counted against the request's two ordinary retries;
        // a page the callback refused is a less sure sign and spends one.
        EXPECT_EQ(run.stats.count(QStringLiteral("retry/count")), c.status == 0 ? 2 : 0) << c.name;
        EXPECT_EQ(run.stats.count(QStringLiteral("retry/max_reached")), 0) << c.name;
        ASSERT_FALSE(run.reports.empty()) << c.name;
        EXPECT_EQ(run.reports.front().second.concurrency, c.concurrencyAfter) << c.name;
        EXPECT_GT(run.reports.front().second.heldFor.count(), 0) << c.name;
        expectNothingDuringHolds(run, server.arrivalTimes(), c.name);
        // The last refusal's wait, told by the host or chosen by the engine, passed before the
        // host was asked again.
        if (c.status != 0) {
            std::lock_guard guard(lock);
            for (const Clock::time_point arrival : server.arrivalTimes())
                EXPECT_FALSE(arrival > refusedAt + kRefusalDelay &&
                             arrival < refusedAt + kRefusalDelay + c.leastWait)
                    << c.name;
        }
        const QString log = QString::fromUtf8(testing_support::readFile(settings.logFile));
        // The second refused page is the run's, the one that holds the host: of two pages asked
        // at once, whichever answer is read second.
        const auto heldBy = [&](int page) {
            return log.contains(QStringLiteral("refused <GET ") + urls[page]);
        };
        EXPECT_TRUE(c.status == 0 ? heldBy(0) || heldBy(1) : heldBy(0)) << c.name;
        EXPECT_TRUE(log.contains(QStringLiteral("%1 at once").arg(c.concurrencyAfter))) << c.name;
    }
}

// One throttle page among many good ones says something about that page: it is asked for again
// after a wait of its own while the rest of the book goes on at the host's pace.
TEST(CrawlPace, ALoneRefusedPageWaitsByItselfAndTheHostGoesOn) {
    std::mutex lock;
    std::vector<Clock::time_point> refusedPageArrivals;
    ScriptedServer server([&](const std::string& path, int) {
        if (path == "/p3") {
            std::lock_guard guard(lock);
            refusedPageArrivals.push_back(Clock::now());
        }
        return ScriptedServer::Answer{};
    });
    QStringList urls;
    for (int i = 1; i <= 30; ++i)
        urls << server.url("/p" + std::to_string(i));
    EngineSettings settings = paceSettings();
    settings.concurrentRequestsPerHost = 2;
    settings.firstRefusalHold = std::chrono::milliseconds(400);
    const PaceRun run = crawlPaced(urls, settings, {urls[2]});

    EXPECT_EQ(run.bodies.size(), 30u);
    EXPECT_TRUE(run.failures.empty());
    EXPECT_EQ(run.stats.count(QStringLiteral("retry/count")), 1);
    EXPECT_EQ(run.stats.count(QStringLiteral("retry/page_refused_alone")), 1);
    // Neither held nor slowed: the listener heard of no change of pace.
    EXPECT_TRUE(run.reports.empty()) << dump(run, server.arrivalTimes());
    EXPECT_EQ(server.mostOpen, 2);
    std::lock_guard guard(lock);
    ASSERT_EQ(refusedPageArrivals.size(), 2u);
    EXPECT_GE(refusedPageArrivals[1] - refusedPageArrivals[0], settings.firstRefusalHold);
    // The other pages did not wait for it: 27 pages at 20 ms, two at once, take about 270 ms.
    const std::vector<Clock::time_point> arrivals = server.arrivalTimes();
    int whileItWaited = 0;
    for (const Clock::time_point arrival : arrivals)
        whileItWaited += arrival > refusedPageArrivals[0] && arrival < refusedPageArrivals[1];
    EXPECT_GE(whileItWaited, 20) << dump(run, arrivals);
}

TEST(CrawlPace, HalvesOnceForABurstAndClimbsBackOneStepAtATime) {
    // The first eight pages, the first burst, refused once each.
    ScriptedServer server([](const std::string& path, int nth) {
        ScriptedServer::Answer answer;
        if (nth == 1 && std::stoi(path.substr(2)) <= 8)
            answer.status = 429;
        return answer;
    });
    QStringList urls;
    for (int i = 1; i <= 300; ++i)
        urls << server.url("/p" + std::to_string(i));
    EngineSettings settings = paceSettings();
    settings.concurrentRequests = 8;
    const PaceRun run = crawlPaced(urls, settings);

    EXPECT_EQ(run.bodies.size(), 300u);
    std::vector<int> steps;
    for (const auto& [told, report] : run.reports)
        if (steps.empty() || steps.back() != report.concurrency)
            steps.push_back(report.concurrency);
    ASSERT_FALSE(steps.empty());
    // The eight answers of one burst are one refusal: eight at once became four, not one.
    EXPECT_EQ(steps.front(), 4);
    for (std::size_t i = 1; i < steps.size(); ++i)
        if (steps[i] > steps[i - 1]) {
            EXPECT_EQ(steps[i], steps[i - 1] + 1) << "one step at a time";
        }
    // Back to the full pace once the host stayed quiet.
    EXPECT_EQ(steps.back(), 8);
    EXPECT_LE(server.mostOpen, 8);
    expectNothingDuringHolds(run, server.arrivalTimes(), "burst");
}

// A site's own pace: fewer at once than the engine's eight, and a gap between two requests. A
// refusal halves from the site's ceiling and the climb back stops there; the gap holds before the
// hold, after it and while the pace climbs.
TEST(CrawlPace, ASitesOwnCeilingAndGapHoldThroughRefusalsAndTheClimbBack) {
    struct Case {
        const char* name;
        int ceiling;
        std::chrono::milliseconds delay;
        int pages;
    };
    const Case cases[] = {
        {"three at once", 3, std::chrono::milliseconds(0), 120},
        {"two at once, 100 ms apart", 2, std::chrono::milliseconds(100), 20},
    };
    for (const Case& c : cases) {
        // The first burst refused once each.
        const int ceiling = c.ceiling;
        ScriptedServer server([ceiling](const std::string& path, int nth) {
            ScriptedServer::Answer answer;
            if (nth == 1 && std::stoi(path.substr(2)) <= ceiling)
                answer.status = 429;
            return answer;
        });
        QStringList urls;
        for (int i = 1; i <= c.pages; ++i)
            urls << server.url("/p" + std::to_string(i));
        EngineSettings settings = paceSettings();
        settings.concurrentRequestsPerHost = c.ceiling;
        settings.downloadDelay = c.delay;
        const PaceRun run = crawlPaced(urls, settings);

        EXPECT_EQ(run.bodies.size(), static_cast<std::size_t>(c.pages)) << c.name;
        std::vector<int> steps;
        for (const auto& [told, report] : run.reports)
            if (steps.empty() || steps.back() != report.concurrency)
                steps.push_back(report.concurrency);
        ASSERT_FALSE(steps.empty()) << c.name;
        EXPECT_EQ(steps.front(), c.ceiling / 2) << c.name;
        // Back up to the site's ceiling and never past it.
        EXPECT_EQ(steps.back(), c.ceiling) << c.name;
        EXPECT_LE(*std::max_element(steps.begin(), steps.end()), c.ceiling) << c.name;
        EXPECT_LE(server.mostOpen, c.ceiling) << c.name;
        const std::vector<Clock::time_point> arrivals = server.arrivalTimes();
        expectNothingDuringHolds(run, arrivals, c.name);
        if (c.delay.count() > 0) {
            // The server sees arrivals, the gap is kept between sends: a busy machine may delay one
            // request on its way and not the next, which shortens one gap by what it adds to the
            // one before. Two gaps together keep their sum, less what the first of the three
            // was held up on its way (tens of milliseconds on a loaded machine); a crawl that
            // ignored the delay would make neither.
            // The first request also opens the crawl's first connection, which under Wine can
            // take longer on its way than half a gap: its gap to the next is judged with the
            // next one, in the pairs below.
            const auto slack = c.delay / 4;
            for (std::size_t i = 2; i < arrivals.size(); ++i)
                EXPECT_GE(arrivals[i] - arrivals[i - 1], c.delay / 2)
                    << c.name << " request " << i << dump(run, arrivals);
            for (std::size_t i = 2; i < arrivals.size(); ++i)
                EXPECT_GE(arrivals[i] - arrivals[i - 2], 2 * c.delay - slack)
                    << c.name << " requests " << i - 1 << " and " << i << dump(run, arrivals);
        } else {
            // With no gap the first burst goes out whole.
            EXPECT_EQ(server.mostOpen, c.ceiling) << c.name;
        }
    }
}

TEST(CrawlPace, AHostThatNeverAnswersEndsTheCrawlWithItsCause) {
    struct Case {
        const char* name;
        std::chrono::milliseconds freeHoldLimit;
        std::chrono::milliseconds giveUpAfter;
        QString reason;
        QString finish;
    };
    const Case cases[] = {
        // Holds stay short: the request keeps its retries, and the silence ends the crawl.
        {"silence", std::chrono::minutes(2), std::chrono::seconds(2),
         QStringLiteral("no page answered for 2 s"), QStringLiteral("no_answer")},
        // Holds grow past the limit: from then on each try uses one of the two retries.
        {"long holds", std::chrono::milliseconds(250), std::chrono::minutes(30),
         QStringLiteral("HTTP status 503"), QStringLiteral("finished")},
    };
    for (const Case& c : cases) {
        ScriptedServer server([](const std::string&, int) {
            ScriptedServer::Answer answer;
            answer.status = 503;
            return answer;
        });
        EngineSettings settings = paceSettings();
        settings.firstRefusalHold = std::chrono::milliseconds(100);
        settings.freeHoldLimit = c.freeHoldLimit;
        settings.giveUpWithoutAnswer = c.giveUpAfter;
        const QStringList urls{server.url("/a"), server.url("/b")};
        const PaceRun run = crawlPaced(urls, settings);

        EXPECT_TRUE(run.bodies.empty()) << c.name;
        ASSERT_EQ(run.failures.size(), 2u) << c.name;
        for (const auto& [url, reason] : run.failures)
            EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(run.stats.finishReason, c.finish) << c.name;
        expectNothingDuringHolds(run, server.arrivalTimes(), c.name);
    }
}

// A host that answers at once but lets only so many pages through a second: halving does not
// slow the crawl, the gap does; it settles just under the host's rate and hardly touches a host
// that refused once after thousands of quick pages.
TEST(HostPace, AHostThatRefusesPagesNotConnectionsGetsAGapFromWhatItLetThrough) {
    using std::chrono::milliseconds;
    const EngineSettings settings;
    HostPace pace(settings);
    const QString host = QStringLiteral("a.example");
    const Clock::time_point t0 = Clock::now();
    const auto pages = [&](int n, Clock::time_point from) {
        for (int i = 0; i < n; ++i) {
            pace.started(host, from + milliseconds(i));
            pace.answered(host);
            pace.ended(host);
        }
    };
    const auto gapMs = [&] {
        return std::chrono::duration<double, std::milli>(pace.state(host)->gap).count();
    };

    // A burst of ten, a refusal, the hold, ten more, a refusal: about ten pages a second.
    pages(10, t0);
    pace.refused(host, t0 + milliseconds(10), std::chrono::seconds(1), t0 + milliseconds(10));
    pages(10, t0 + milliseconds(1010));
    const Clock::time_point second = t0 + milliseconds(1020);
    pace.refused(host, second, std::chrono::seconds(1), second);
    EXPECT_NEAR(gapMs(), 50.5, 1.0);
    const Clock::time_point open = second + std::chrono::seconds(1);
    pace.started(host, open);
    pace.ended(host);
    EXPECT_FALSE(pace.mayStart(host, open + milliseconds(40)));
    EXPECT_TRUE(pace.mayStart(host, open + milliseconds(51)));

    // Quiet: a fifth less each second while far above the gap last refused.
    pace.climb(open + milliseconds(10));
    EXPECT_NEAR(gapMs(), 40.4, 1.0);
    pace.climb(open + milliseconds(1010));
    EXPECT_NEAR(gapMs(), 32.3, 1.0);

    // Refused at that gap: a tenth slower, then only half a percent a second near it.
    pages(200, open + milliseconds(1100));
    const Clock::time_point third = open + std::chrono::seconds(8);
    pace.refused(host, third, std::chrono::seconds(1), third);
    EXPECT_NEAR(gapMs(), 32.3 * 10 / 9, 1.0);
    pace.climb(third + milliseconds(1000));
    EXPECT_NEAR(gapMs(), 32.3 * 10 / 9 * 0.995, 0.5);

    // A quick host: 16,000 pages in 40 s, then one refusal, leaves a gap of a millisecond or so.
    HostPace quick(settings);
    for (int i = 0; i < 16000; ++i) {
        quick.started(host, t0 + std::chrono::microseconds(2500 * i));
        quick.answered(host);
        quick.ended(host);
    }
    quick.refused(host, t0 + std::chrono::seconds(40), std::nullopt, t0 + std::chrono::seconds(40));
    EXPECT_LE(quick.state(host)->gap, milliseconds(2));
}

// Step by step: which refusals slow a host and which only hold it or one page.
TEST(HostPace, OnlyRefusalsOfItsRateSlowAHost) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const EngineSettings settings;
    HostPace pace(settings);
    const QString host = QStringLiteral("a.example");
    const Clock::time_point t0 = Clock::now();
    const auto at = [&](int ms) { return t0 + milliseconds(ms); };
    const auto pages = [&](int n, int fromMs, int everyMs) {
        for (int i = 0; i < n; ++i) {
            pace.started(host, at(fromMs + i * everyMs));
            pace.answered(host);
            pace.ended(host);
        }
    };
    const auto gapMs = [&] {
        return std::chrono::duration<double, std::milli>(pace.state(host)->gap).count();
    };

    // Ten pages 100 ms apart, then a 429: no gap set the pace yet, so both give.
    pages(10, 0, 100);
    HostPace::Change change = pace.refused(host, at(1000), seconds(1), at(1000));
    EXPECT_TRUE(change.halved);
    EXPECT_EQ(change.concurrency, 4);
    EXPECT_NEAR(gapMs(), 50.0, 1.0);

    // Pages as fast as that gap lets them, then a 429: the gap set the pace and gives alone
    // (a tenth more than it had shrunk to, or half of what the host let through). That it
    // shrank while the pages came does not make them slower than the gap.
    pages(18, 2000, 55);
    pace.climb(at(2950));
    EXPECT_NEAR(gapMs(), 40.0, 1.0);
    change = pace.refused(host, at(3000), seconds(1), at(3000));
    EXPECT_TRUE(change.began);
    EXPECT_FALSE(change.halved);
    EXPECT_EQ(change.concurrency, 4);
    EXPECT_NEAR(gapMs(), 2000.0 / 18 / 2, 1.0);

    // Pages far slower than the gap (the host answers slowly): the concurrency is what gives.
    pages(5, 4000, 200);
    change = pace.refused(host, at(5000), seconds(1), at(5000));
    EXPECT_TRUE(change.halved);
    EXPECT_EQ(change.concurrency, 2);
    const double gapBefore = gapMs();

    // A 503 that names when it ends is an outage: held until then, the pace as it was.
    pages(3, 6000, 100);
    change = pace.refused(host, at(6300), seconds(1), at(6300), HostPace::Refusal::Downtime);
    EXPECT_TRUE(change.began);
    EXPECT_FALSE(change.halved);
    EXPECT_EQ(change.concurrency, 2);
    EXPECT_DOUBLE_EQ(gapMs(), gapBefore);
    EXPECT_FALSE(pace.mayStart(host, at(7299)));
    EXPECT_TRUE(pace.mayStart(host, at(7300)));
    // One that does not may be a limiter that gives no wait: a refusal of the rate.
    change = pace.refused(host, at(7300), std::nullopt, at(7300), HostPace::Refusal::Downtime);
    EXPECT_TRUE(change.halved);
    EXPECT_EQ(change.concurrency, 1);

    // Refused pages: the first alone, a second among the next 10 answers is a run, and one
    // after 10 good answers is alone again.
    HostPace pages2(settings);
    EXPECT_FALSE(pages2.pageRefused(host));
    for (int i = 0; i < 9; ++i)
        pages2.answered(host);
    EXPECT_TRUE(pages2.pageRefused(host));
    for (int i = 0; i < 10; ++i)
        pages2.answered(host);
    EXPECT_FALSE(pages2.pageRefused(host));
    // 429s count among the answers too: a host refusing everything is in a run.
    pages2.refused(host, t0, seconds(1), t0);
    EXPECT_TRUE(pages2.pageRefused(host));
}
