// The search job's page threads, page count and failures, against a hand-made paged site whose
// every result page can be told to misbehave on its own.
#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/testing/refusing_port.h"
#include "tests/testing/sockets.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>

#include "job_harness.h"
#include "protocol/site_search.h"

namespace tomeloom {
namespace {

using namespace std::chrono_literals;
using search_testing::Outcome;
using search_testing::SearchHarness;

// Runs the real search job against a small HTTP server inside the test process and checks the
// hits, message boxes, console text, log and request counts that come back. A test first sets how
// pages behave, then searches; the server's connection threads read those settings and record what
// they were asked, and the test compares the records once the search is over. Settings, records
// and the hold-and-release state are shared through one mutex and one condition variable. Tests
// that search several times must clear the request counts between searches, because throttling is
// decided from them as well.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

// BadRules spoils one author so that the rules fail on it, BreakOff promises more bytes than it
// sends, Stall sends nothing until the client has given up, and Empty answers normally with no
// body.
enum class PageKind { Good, BadRules, BreakOff, Stall, Empty };

// The default is Good, so a page that no test has configured gets a well-formed answer when serve
// looks it up in the map.
struct PageBehaviour {
    PageKind kind = PageKind::Good;
};

// The first `refusals` requests of a page get 429 with this Retry-After.
struct Throttle {
    int refusals = 0;
    // Sent as written, so it may hold seconds or an HTTP date; when empty, the 429 goes out
    // without the header.
    std::string retryAfter;
};

// One thread per connection that tells, as each connection ends, which result page it served.
class ConnectionEnds : public httplib::TaskQueue {
public:
    // The callback runs on the connection's own thread, so whatever it touches in the fixture has
    // to be locked there.
    explicit ConnectionEnds(std::function<void(int)> ended) : ended_(std::move(ended)) {}
    ~ConnectionEnds() override { shutdown(); }
    void enqueue(std::function<void()> fn) override {
        std::lock_guard guard(lock_);
        threads_.emplace_back([this, fn = std::move(fn)] {
            // Zero is no page number used here, so a connection that closes without reaching serve
            // cannot be taken for the end of a held page.
            servedPage() = 0;
            fn();
            ended_(servedPage());
        });
    }
    void shutdown() override {
        // The threads are swapped out under the lock and joined after it is let go. A second call,
        // such as the one from the destructor, finds an empty list and joins nothing.
        std::vector<std::thread> threads;
        {
            std::lock_guard guard(lock_);
            threads.swap(threads_);
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    // The page the connection on this thread last asked for.
    static int& servedPage() {
        // Each connection has a thread of its own, and the server runs its handlers on that
        // thread, so serve can leave the page number here for enqueue's wrapper to read without a
        // lock.
        thread_local int page = 0;
        return page;
    }

private:
    std::function<void(int)> ended_;
    std::mutex lock_;
    std::vector<std::thread> threads_;
};

const QString kSite = u("手工站");

using testing_support::RefusingPort;

class PagedSite : public ::testing::Test {
protected:
    void SetUp() override {
        // The server takes ownership of the queue returned here. The callback captures the
        // fixture, which is sound because TearDown waits for the server thread before the
        // fixture's members go away.
        server_.new_task_queue = [this] {
            return new ConnectionEnds([this](int page) { connectionEnded(page); });
        };
        server_.Get(
            "/s", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        server_.Post(
            "/s", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        // Redirects to itself, so the client stops only at its own redirect limit. This and the
        // next two handlers bypass serve and therefore add nothing to the request counts.
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/loop");
        });
        // The target leaves HTTP altogether; the search has to end as a failed request instead of
        // reading a local file.
        server_.Post("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        server_.Post("/form", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/s?p=1");
        });
        // Binding comes before the thread starts, so the port is already known when rule() builds
        // its addresses.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits for the accept loop, so that neither a search nor an early stop() gets ahead of
        // the server's start.
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
    }

    void TearDown() override {
        {
            std::lock_guard guard(lock_);
            // Set before the server is stopped: handlers waiting on a held or stalled page wake at
            // once, and the join below need not sit out their time limits.
            released_ = true;
        }
        wake_.notify_all();
        server_.stop();
        thread_.join();
    }

    // Hits "书<page>-<k>" with their links, authors, chapters and times; a bad page has an author
    // without the prefix that the rules cut away.
    static std::string page(int number, PageKind kind, const std::string& pager) {
        std::string html = "<html><body><ul class='list'>";
        for (int k = 1; k <= 2; ++k) {
            const std::string id = std::to_string(number) + "-" + std::to_string(k);
            // Only the second hit is spoiled. On page 3 its author reads 某人3-2, which the pattern
            // 作者：(.*) does not match, while the first hit stays well formed; the tests expect the
            // whole page to be dropped even so.
            const std::string author = (kind == PageKind::BadRules && k == 2) ? "某人" : "作者：甲";
            html += "<li><a class='n' href='/b/" + id + ".html'>书" + id + "</a><span class='a'>" +
                    author + id + "</span><span class='c'>第" + id + "章</span><span class='t'>" +
                    id + "</span></li>";
        }
        return html + "</ul>" + pager + "</body></html>";
    }

    static Hit hit(int number, int k) {
        const QString id = QStringLiteral("%1-%2").arg(number).arg(k);
        return {u("书") + id, QStringLiteral("http://site.test/b/") + id + QStringLiteral(".html"),
                u("甲") + id, u("第") + id + u("章"), id};
    }
    static HitList hitsOfPage(int number) { return {hit(number, 1), hit(number, 2)}; }

    void serve(const httplib::Request& req, httplib::Response& res) {
        // Addresses without a page number, as a site without paging uses, count as page 1.
        const int number = req.has_param("p") ? std::stoi(req.get_param_value("p")) : 1;
        PageBehaviour behaviour;
        Throttle throttle;
        int served = 0;
        {
            std::lock_guard guard(lock_);
            // Refused requests count too, and the number taken here, starting at 1, decides below
            // whether this one is refused.
            served = ++requests_[number];
            arrivals_[number].push_back(std::chrono::steady_clock::now());
            keywords_.push_back(req.method == "POST" ? req.body : req.target);
            methods_.push_back(req.method);
            // Behaviour and throttle are copied under the lock, so the rest of the handler can
            // work without holding it.
            behaviour = behaviours_[number];
            throttle = throttles_[number];
            maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
        }
        ConnectionEnds::servedPage() = number;
        {
            std::unique_lock guard(lock_);
            // With no release order set nothing is found, and the page goes straight on.
            const auto held = std::find(releaseOrder_.begin(), releaseOrder_.end(), number);
            if (held != releaseOrder_.end()) {
                // Held until every held page is in flight, then let go one by one in the
                // release order, each once the client has closed the connection of the one
                // before. The deadline only keeps a job that asks one page at a time from
                // running into its page time-out.
                if (++heldArrived_ == releaseOrder_.size())
                    wake_.notify_all();
                // Waiting gives up the lock, which lets the other held pages arrive and lets
                // connectionEnded move the turn on. With the order 3, 5, 4, 2, page 5 stays here
                // until the connection that served page 3 has ended.
                wake_.wait_for(guard, 4s, [&] {
                    return released_ || (heldArrived_ == releaseOrder_.size() &&
                                         nextRelease_ < releaseOrder_.size() &&
                                         releaseOrder_[nextRelease_] == number);
                });
            }
            --inFlight_;
        }
        // The pager appears on page 1 alone, the page from which the job learns how many there
        // are.
        const std::string body = page(number, behaviour.kind, number == 1 ? pager_ : "");
        // With two refusals, requests 1 and 2 get the 429 and request 3 gets the page.
        if (served <= throttle.refusals) {
            res.status = 429;
            if (!throttle.retryAfter.empty())
                res.set_header("Retry-After", throttle.retryAfter);
            res.set_content("<html><body>Too Many Requests</body></html>", "text/html");
            return;
        }
        switch (behaviour.kind) {
            case PageKind::Empty:
                res.set_content("", "text/html");
                return;
            case PageKind::BreakOff:
                // The declared length is twice the body. The first call writes the real body; the
                // next one, at an offset above zero, returns false, so the connection ends halfway
                // through what was promised.
                res.set_content_provider(body.size() * 2, "text/html",
                                         [body](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset > 0)
                                                 return false;
                                             sink.write(body.data(), body.size());
                                             return true;
                                         });
                return;
            case PageKind::Stall: {
                std::unique_lock guard(lock_);
                // Far longer than the 5 seconds a client waits for data, so the client times out
                // first. TearDown's release cuts the wait short.
                wake_.wait_for(guard, 12s, [this] { return released_; });
                break;
            }
            default:
                break;
        }
        res.set_content(body, "text/html; charset=utf-8");
    }

    SearchRule rule() const {
        SearchRule r;
        r.re_method = QStringLiteral("get");
        r.html_coding = QStringLiteral("utf-8");
        // Only %1 is filled here. The first pair of braces takes the encoded keyword with its
        // field name and the second the page number, giving for example /s?q=...&p=3.
        r.re_url = QStringLiteral("http://127.0.0.1:%1/s?{}&p={}").arg(port_);
        r.re_field = QStringLiteral("q");
        r.novel_list_name_xpath = QStringLiteral("//ul[@class='list']/li/a[@class='n']/text()");
        r.novel_list_url_xpath = QStringLiteral("//ul[@class='list']/li/a[@class='n']/@href");
        r.novel_author_xpath = QStringLiteral("//ul[@class='list']/li/span[@class='a']/text()");
        // What the brackets capture becomes the author: 作者：甲1-1 turns into 甲1-1.
        r.dispose_author = u("作者：(.*)");
        r.novel_latestChapter_xpath =
            QStringLiteral("//ul[@class='list']/li/span[@class='c']/text()");
        r.novel_updateTime_xpath = QStringLiteral("//ul[@class='list']/li/span[@class='t']/text()");
        r.base_url = QStringLiteral("http://site.test");
        // Takes the last link of the pager, so setPager has to write the highest page last.
        r.isPaging.page_xpath = QStringLiteral("//div[@class='pager']/a[last()]/@href");
        // From /s?q=x&p=5 this captures 5. The star also lets p= match with nothing after it,
        // which gives an empty count, whereas page=3 does not match at all; the tests treat these
        // two as different cases.
        r.isPaging.code_reg = QStringLiteral("p=([0-9]*)");
        return r;
    }

    Outcome run(const SearchRule& r, const QString& keyword = u("斗破 苍穹"),
                const QString& site = kSite) {
        // The rule is always filed under kSite, so passing another site name is how a test asks
        // for an unknown site.
        rules_ = SearchRuleTable({{kSite, r}});
        return harness_.search(rules_, site, keyword);
    }

    // Changes only what page 1 announces. The server answers any page number, so an unwanted extra
    // request shows up in the counts rather than as an error.
    void setPager(int lastPage) {
        pager_ = "<div class='pager'><a href='/s?q=x&p=2'>2</a><a href='/s?q=x&p=" +
                 std::to_string(lastPage) + "'>末页</a></div>";
    }
    // Takes no lock, so call it between searches, not while one is running.
    void setPage(int number, PageBehaviour behaviour) { behaviours_[number] = behaviour; }
    // Holds these pages until all of them are in flight, then answers them in this order.
    void holdAndRelease(std::vector<int> order) { releaseOrder_ = std::move(order); }
    void connectionEnded(int page) {
        std::lock_guard guard(lock_);
        // Only the page whose turn it is moves the order on, and only once all held pages have
        // arrived. The end of page 1's connection, for instance, changes nothing. The bounds check
        // must come first, as the index runs past the end after the last release.
        if (nextRelease_ < releaseOrder_.size() && releaseOrder_[nextRelease_] == page &&
            heldArrived_ == releaseOrder_.size()) {
            ++nextRelease_;
            wake_.notify_all();
        }
    }
    int requests(int number) {
        std::lock_guard guard(lock_);
        // Looking up a page that was never asked for adds a zero entry, which leaves
        // totalRequests() unchanged.
        return requests_[number];
    }
    int totalRequests() {
        std::lock_guard guard(lock_);
        int total = 0;
        for (const auto& [number, count] : requests_)
            total += count;
        return total;
    }

    SearchHarness harness_;
    SearchRuleTable rules_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards the state that connection threads and the test both use; wake_ waits on it as well.
    std::mutex lock_;
    std::condition_variable wake_;
    bool released_ = false;
    std::string pager_;
    std::map<int, PageBehaviour> behaviours_;
    std::map<int, Throttle> throttles_;
    std::map<int, int> requests_;
    std::map<int, std::vector<std::chrono::steady_clock::time_point>> arrivals_;
    std::vector<std::string> keywords_;
    std::vector<std::string> methods_;
    // Covers a request from its arrival until its hold is over. Time spent stalling or sending the
    // body is not counted.
    int inFlight_ = 0;
    int maxInFlight_ = 0;
    std::vector<int> releaseOrder_;
    std::size_t heldArrived_ = 0;
    std::size_t nextRelease_ = 0;
};

// Checks the shape of a failed search: one result whose data is an empty text, not the empty list
// that stands for nothing found, and one warning box already closed when the result came.
void expectFailedResultAfterWarning(const Outcome& outcome, const QString& boxText) {
    ASSERT_EQ(outcome.results.size(), 1u);
    EXPECT_EQ(outcome.results[0]["type"], "1");
    EXPECT_EQ(outcome.results[0]["data"], "");
    ASSERT_EQ(outcome.boxes.size(), 1u);
    // The box's first line is the one it always had; a second line may say why.
    EXPECT_EQ(outcome.boxes[0].text.section(QLatin1Char('\n'), 0, 0), boxText);
    EXPECT_EQ(outcome.boxes[0].caption, u("信息"));
    EXPECT_EQ(outcome.boxes[0].icon, platform::MessageBoxIcon::Warning);
    EXPECT_EQ(outcome.boxesClosedBefore[0], 1);
}

QString reasonLine(const Outcome& outcome) {
    // Everything after the first line break, so a box with a single line gives an empty reason.
    return outcome.boxes.empty() ? QString() : outcome.boxes[0].text.section(QLatin1Char('\n'), 1);
}

TEST_F(PagedSite, FurtherPagesLoadAtOnceAndAddBlocksInFinishingOrder) {
    setPager(5);
    // All four are in flight before any is answered; they finish in the order 3, 5, 4, 2.
    holdAndRelease({3, 5, 4, 2});
    const Outcome outcome = run(rule());
    EXPECT_EQ(outcome.hits(),
              hitsOfPage(1) + hitsOfPage(3) + hitsOfPage(5) + hitsOfPage(4) + hitsOfPage(2));
    for (int number = 1; number <= 5; ++number)
        EXPECT_EQ(requests(number), 1) << number;
    EXPECT_EQ(totalRequests(), 5);
    // Page 1 has left the count before the others are asked for, so the four are pages 2 to 5, all
    // held together.
    EXPECT_EQ(maxInFlight_, 4);
    EXPECT_TRUE(outcome.boxes.empty());
    // Every page got the same encoded keyword.
    for (const std::string& target : keywords_)
        EXPECT_EQ(target.rfind("/s?q=%E6%96%97%E7%A0%B4+%E8%8B%8D%E7%A9%B9&p=", 0), 0u) << target;
}

TEST_F(PagedSite, AFailingPageAddsNothingWhileTheOthersAddTheirs) {
    setPager(5);
    setPage(2, {PageKind::Good});
    setPage(3, {PageKind::BadRules});
    setPage(4, {PageKind::BreakOff});
    setPage(5, {PageKind::Stall});  // no data within 5 seconds
    const Outcome outcome = run(rule());
    EXPECT_EQ(outcome.hits(), hitsOfPage(1) + hitsOfPage(2));
    // Three pages fail but just one time-out may be reported, the stalled page's; the connection
    // that breaks off must not be called a time-out.
    EXPECT_EQ(outcome.echoed.count(u("线程连接超时")), 1) << outcome.echoed.toStdString();
    EXPECT_TRUE(outcome.echoed.contains(u("某人"))) << outcome.echoed.toStdString();
    EXPECT_TRUE(harness_.logText().contains(u("某人")));
    EXPECT_TRUE(outcome.boxes.empty());
}

// A page count that no search needs: the first 200 pages are read, 8 at a time, and the rest are
// skipped with a word on the console and in the log.
TEST_F(PagedSite, AHugePageCountReadsTheFirstPagesThroughABoundedPool) {
    struct Case {
        const char* name;
        const char* lastPage;
        const char* said;
    };
    // The second count is 2^31 + 5, which would wrap to 5 in 32 bits, and its leading zeros must
    // vanish from the message. The third has 30 digits, more than a 64-bit integer can hold.
    const Case cases[] = {
        {"more than the cap", "300", "搜索结果共300页,只读取前200页,其余的已跳过"},
        {"beyond every int", "002147483653", "搜索结果共2147483653页,只读取前200页,其余的已跳过"},
        {"beyond every integer", "123456789012345678901234567890",
         "搜索结果共123456789012345678901234567890页,只读取前200页,其余的已跳过"},
    };
    HitList expected;
    for (int number = 1; number <= 200; ++number)
        expected += hitsOfPage(number);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pager_ =
            std::string("<div class='pager'><a href='/s?q=x&p=") + c.lastPage + "'>末页</a></div>";
        // All cases share one fixture, so counts from the case before would break the check for
        // one request per page.
        requests_.clear();
        maxInFlight_ = 0;
        const Outcome outcome = run(rule());
        HitList hits = outcome.hits();
        ASSERT_EQ(hits.size(), expected.size());
        // The first page comes first; the other blocks in the order their pages were read.
        EXPECT_EQ(hits.mid(0, 2), hitsOfPage(1));
        // Compares whole hits as text. Each hit carries its own page and position, so sorting both
        // lists this way gives one definite order whichever page finished first.
        const auto byText = [](const Hit& a, const Hit& b) {
            return a.join(QLatin1Char('|')) < b.join(QLatin1Char('|'));
        };
        HitList sortedExpected = expected;
        std::sort(hits.begin(), hits.end(), byText);
        std::sort(sortedExpected.begin(), sortedExpected.end(), byText);
        EXPECT_EQ(hits, sortedExpected);
        for (int number = 1; number <= 200; ++number)
            EXPECT_EQ(requests(number), 1) << number;
        EXPECT_EQ(totalRequests(), 200);
        // An upper bound only, since how many requests really overlap depends on timing.
        EXPECT_LE(maxInFlight_, 8);
        EXPECT_TRUE(outcome.echoed.contains(u(c.said))) << outcome.echoed.toStdString();
        EXPECT_TRUE(harness_.logText().contains(u(c.said)));
        EXPECT_TRUE(outcome.boxes.empty());
    }
}

TEST_F(PagedSite, PageCountEdgesReadTheFirstPageAlone) {
    struct Case {
        const char* name;
        std::string pager;
        bool echoesNoResult;
    };
    // All three read page 1 normally; they differ in whether the console says that there are no
    // results, which happens only when the pager link itself is missing.
    const Case cases[] = {
        {"no pager", "", true},
        {"last page 1", "<div class='pager'><a href='/s?q=x&p=1'>1</a></div>", false},
        {"link without a number", "<div class='pager'><a href='/s?q=x&page=3'>3</a></div>", false},
    };
    for (const auto& c : cases) {
        pager_ = c.pager;
        requests_.clear();
        const Outcome outcome = run(rule());
        EXPECT_EQ(outcome.hits(), hitsOfPage(1)) << c.name;
        EXPECT_EQ(totalRequests(), 1) << c.name;
        EXPECT_EQ(outcome.echoed.contains(u("暂无搜索结果")), c.echoesNoResult) << c.name;
    }
}

TEST_F(PagedSite, NonPagingSiteSendsOneRequestEvenWithAPager) {
    setPager(5);
    SearchRule r = rule();
    // Clearing the paging expressions is what makes the site a single-page one; the address then
    // has to lose its page placeholder too.
    r.isPaging = {};
    r.re_url = QStringLiteral("http://127.0.0.1:%1/s?{}").arg(port_);
    const Outcome outcome = run(r);
    EXPECT_EQ(outcome.hits(), hitsOfPage(1));
    EXPECT_EQ(totalRequests(), 1);
}

// A search form whose answer redirects to the result page: that page is asked for with a GET, as
// a browser does.
TEST_F(PagedSite, APostAnsweredWithARedirectReadsTheResultPageAskedByGet) {
    SearchRule r = rule();
    r.re_method = QStringLiteral("post");
    r.re_url = QStringLiteral("http://127.0.0.1:%1/form").arg(port_);
    r.isPaging = {};
    const Outcome outcome = run(r);
    EXPECT_EQ(outcome.hits(), hitsOfPage(1));
    // Methods are recorded in serve alone, so the POST to /form leaves no entry and the one GET is
    // the request that followed the redirect.
    EXPECT_EQ(methods_, std::vector<std::string>{"GET"});
}

TEST_F(PagedSite, NothingFoundPostsTheEmptyListAfterTheInformationBox) {
    setPage(1, {PageKind::BadRules});
    const Outcome outcome = run(rule());
    ASSERT_EQ(outcome.results.size(), 1u);
    // An empty list means the search worked and found nothing; a failed search posts an empty text
    // instead.
    EXPECT_TRUE(outcome.results[0]["data"].is_array());
    EXPECT_TRUE(outcome.results[0]["data"].empty());
    ASSERT_EQ(outcome.boxes.size(), 1u);
    EXPECT_EQ(outcome.boxes[0].text, u("未搜索到结果"));
    EXPECT_EQ(outcome.boxes[0].caption, u("信息"));
    EXPECT_EQ(outcome.boxes[0].icon, platform::MessageBoxIcon::Information);
    EXPECT_EQ(outcome.boxesClosedBefore[0], 1);
}

TEST_F(PagedSite, FirstGetThatCannotConnectPostsTheEmptyText) {
    RefusingPort refusing;
    const int deadPort = refusing.port();
    SearchRule r = rule();
    r.re_url = QStringLiteral("http://127.0.0.1:%1/s?{}&p={}").arg(deadPort);
    const Outcome outcome = run(r);
    expectFailedResultAfterWarning(outcome, u("请求超时,请重试"));
    EXPECT_EQ(reasonLine(outcome), u("无法连接网站 127.0.0.1"));
    EXPECT_EQ(outcome.echoed, u("连接超时\n"));
}

TEST_F(PagedSite, FirstGetThatTimesOutAfterConnectingPostsTheEmptyText) {
    // The connection succeeds here and then stays silent, so the box opens with the same line as
    // for a refused connection and only the reason line tells the two apart.
    setPage(1, {PageKind::Stall});
    const Outcome outcome = run(rule());
    expectFailedResultAfterWarning(outcome, u("请求超时,请重试"));
    EXPECT_EQ(reasonLine(outcome), u("网站 127.0.0.1 没有应答（等待数据超时）"));
    EXPECT_EQ(outcome.echoed, u("连接超时\n"));
}

// Failures that would otherwise end the job without a result and leave the window waiting.
TEST_F(PagedSite, EveryOtherFailurePostsTheEmptyTextAfterAWarning) {
    RefusingPort refusing;
    const int deadPort = refusing.port();
    struct Case {
        const char* name;
        // Changes the rule, keyword or site in place just before the search; some rows also change
        // the fixture's pages.
        std::function<void(SearchRule&, QString& keyword, QString& site)> setUp;
        const char* box;
        const char* logged;
        // Requests for page 1 that reach serve. It is 0 when the job fails before sending, when
        // the port refuses, or when the request goes to a redirecting handler.
        int requests;
    };
    const Case cases[] = {
        {"unknown site", [](SearchRule&, QString&, QString& site) { site = u("没有这个网站"); },
         "不支持该小说网站,无法搜索", "没有这个网站", 0},
        {"keyword GBK cannot encode",
         [](SearchRule& r, QString& keyword, QString&) {
             // Makes the keyword go out in GBK, which has no code for the emoji appended below, so
             // the job must stop before it sends anything.
             r.isByte = true;
             keyword = u("斗破\xF0\x9F\x98\x80");
         },
         "书名中含有该网站不支持的字符,请修改后重试", "斗破", 0},
        {"POST refused",
         [deadPort](SearchRule& r, QString&, QString&) {
             r.re_method = QStringLiteral("post");
             r.re_url = QStringLiteral("http://127.0.0.1:%1/s").arg(deadPort);
         },
         "请求超时,请重试", "搜索请求失败", 0},
        {"POST redirected off the web",
         [this](SearchRule& r, QString&, QString&) {
             r.re_method = QStringLiteral("post");
             r.re_url = QStringLiteral("http://127.0.0.1:%1/to-file").arg(port_);
         },
         "搜索请求失败,请重试", "搜索请求失败", 0},
        {"GET redirect loop",
         [this](SearchRule& r, QString&, QString&) {
             r.re_url = QStringLiteral("http://127.0.0.1:%1/loop?{}").arg(port_);
         },
         "搜索请求失败,请重试", "搜索请求失败", 0},
        {"empty first page",
         [this](SearchRule&, QString&, QString&) { setPage(1, {PageKind::Empty}); },
         "网站返回了空白页面,请重试", "搜索结果页面为空", 1},
        {"empty page count",
         [this](SearchRule&, QString&, QString&) {
             // Puts page 1 back to Good, because the row before left it empty and the fixture is
             // shared.
             setPage(1, {});
             pager_ = "<div class='pager'><a href='/s?q=x&p='>末页</a></div>";
         },
         "无法读取搜索结果页数,请重试", "无法读取搜索结果页数", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRule r = rule();
        QString keyword = u("斗破");
        QString site = kSite;
        c.setUp(r, keyword, site);
        requests_.clear();
        const Outcome outcome = run(r, keyword, site);
        expectFailedResultAfterWarning(outcome, u(c.box));
        EXPECT_TRUE(outcome.echoed.contains(u(c.logged))) << outcome.echoed.toStdString();
        EXPECT_TRUE(harness_.logText().contains(u(c.logged)));
        EXPECT_EQ(requests(1), c.requests);
    }
}

// The engine's retry of a refused page, within the search's time: a page refused with 429 is
// asked again once the Retry-After the site named has passed, and the search reads it then; a
// site that asks for more time than the search has ends that site's search at once, saying it
// was rate-limited.
TEST_F(PagedSite, ARateLimitedPageIsAskedAgainAfterItsRetryAfterWithinTheSearchTime) {
    struct Case {
        const char* name;
        int page;
        int refusals;
        std::string retryAfter;               // "+N": an HTTP date N seconds ahead of the request
        // Checked between each pair of neighbouring requests, so a page refused twice must have
        // waited both times.
        std::chrono::milliseconds leastWait;  // between a refusal and the next request
    };
    const Case cases[] = {
        {"first page, seconds", 1, 1, "2", 2000ms},
        {"further page, seconds, twice", 3, 2, "1", 1000ms},
        // An HTTP date has whole seconds: at least one second ahead, whatever the clock's
        // fraction.
        {"first page, HTTP date", 1, 1, "+2", 1000ms},
        {"no Retry-After", 2, 1, "", 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPager(3);
        // The cases throttle different pages, so a refusal left over from the last case would
        // delay a page that this one expects to answer at once.
        throttles_.clear();
        std::string retryAfter = c.retryAfter;
        // The date is made just before the search so that it is still ahead when the refusal goes
        // out. At 10.9 seconds, +2 gives 12.9, written as 12, which leaves a wait of 1.1 seconds.
        if (retryAfter.rfind('+', 0) == 0)
            retryAfter =
                QLocale::c()
                    .toString(
                        QDateTime::currentDateTimeUtc().addSecs(std::stoi(retryAfter.substr(1))),
                        QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                    .toStdString();
        throttles_[c.page] = {c.refusals, retryAfter};
        requests_.clear();
        arrivals_.clear();
        const Outcome outcome = run(rule());
        const HitList hits = outcome.hits();
        // Three pages of two hits each: the refused page must be there in full, and no page twice.
        ASSERT_EQ(hits.size(), 6);
        EXPECT_EQ(hits.mid(0, 2), hitsOfPage(1));
        for (int number = 2; number <= 3; ++number)
            EXPECT_TRUE(hits.mid(2).contains(hit(number, 1))) << number;
        EXPECT_TRUE(outcome.boxes.empty());
        EXPECT_EQ(requests(c.page), c.refusals + 1);
        const auto& times = arrivals_[c.page];
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], c.leastWait) << "try " << i + 1;
    }
}

TEST_F(PagedSite, ARetryAfterLongerThanTheSearchTimeEndsTheSitesSearchAsRateLimited) {
    setPager(3);
    // Only the first request is refused, so a second try would succeed; the single request counted
    // below shows that the job did not make one.
    throttles_[1] = {1, "600"};
    const QString limited = u("网站限流：要求600秒后再试");

    const Outcome alone = run(rule());
    expectFailedResultAfterWarning(alone, u("网站限流,请稍后重试"));
    EXPECT_TRUE(alone.echoed.contains(limited)) << alone.echoed.toStdString();
    EXPECT_TRUE(harness_.logText().contains(limited));
    EXPECT_EQ(requests(1), 1);

    // Searched with every site: no box, the site's row says why.
    requests_.clear();
    // This search does not go through run(), so the rule table is filled here.
    rules_ = SearchRuleTable({{kSite, rule()}});
    const Outcome everySite =
        harness_.search(rules_, makeSiteSearchRequest(u("斗破"), kSite, QStringLiteral("3")));
    EXPECT_TRUE(everySite.boxes.empty());
    ASSERT_EQ(everySite.results.size(), 1u);
    // Compares only the start, leaving room for further text after the reason.
    EXPECT_TRUE(textField(everySite.results[0], "failure").startsWith(limited))
        << textField(everySite.results[0], "failure").toStdString();
    EXPECT_TRUE(hitsOf(everySite.results[0]).isEmpty());
    EXPECT_EQ(requests(1), 1);
}

}  // namespace
}  // namespace tomeloom
