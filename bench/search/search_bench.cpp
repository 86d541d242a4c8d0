// How long a paged search takes against its ideal, and how long one result page takes to read.
//
// A local server plays a paging site (the catalogue's "笔趣阁_biz" expressions) with 21 result
// pages of about 100 KB and a fixed latency per answer. The first page must be read alone, the
// other 20 all at once, so the ideal wall time is two latencies plus reading two pages.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "backend/main_run.h"
#include "common/working_files.h"
#include "engine/crawl_engine.h"
#include "platform/message_queue.h"

using namespace tomeloom;

namespace {

constexpr int kPages = 21;
constexpr int kLatencyMs = 200;
constexpr int kHitsPerPage = 30;
constexpr int kPageBytes = 100 * 1024;
const QString kSite = QString::fromUtf8("笔趣阁_biz");

std::string resultPage(int page, int lastPage) {
    std::string html =
        "<!DOCTYPE html><html><head><meta charset='utf-8'><title>搜索结果</title>"
        "<script>var x = 1;</script></head><body><div class='nav'>";
    for (int i = 0; i < 40; ++i)
        html += "<a href='/sort/" + std::to_string(i) + "/'>分类" + std::to_string(i) + "</a>";
    html += "</div><div class='result-list'>";
    for (int k = 0; k < kHitsPerPage; ++k) {
        const std::string id = std::to_string(page * 1000 + k);
        html +=
            "<div class='result-item result-game-item'><div class='result-game-item-pic'>"
            "<img src='/cover/" +
            id +
            ".jpg'></div><div class='result-game-item-detail'>"
            "<h3 class='result-item-title result-game-item-title'>"
            "<a class='result-game-item-title-link' href='/book/" +
            id + "/' title='书名" + id + "'><span>书名" + id +
            "</span></a></h3><p class='result-game-item-desc'>"
            "这是一段很长的简介，讲述了主角从小山村走出，一路修炼成长的故事。" +
            id +
            "</p><div class='result-game-item-info'>"
            "<p class='result-game-item-info-tag'><span>作者：</span><span>作者" +
            id +
            "</span></p><p class='result-game-item-info-tag'><span>类型：</span><span>玄幻"
            "</span></p><p class='result-game-item-info-tag'>"
            "<span class='result-game-item-info-tag-title'>第" +
            id +
            "章 新的开始</span></p>"
            "<p class='result-game-item-info-tag'><span>更新时间：</span>"
            "<a class='result-game-item-info-tag-item' href='/book/" +
            id +
            "/1.html'>"
            "2020-07-21</a></p></div></div></div>";
    }
    html +=
        "</div><div class='search-result-page'><div class='search-result-page-main'>"
        "<a href='/search.php?q=x&p=1'>首页</a><a href='/search.php?q=x&p=" +
        std::to_string(lastPage) + "'>末页</a></div></div><div class='footer'>";
    while (html.size() < size_t(kPageBytes))
        html += "<p class='f'>版权所有 友情链接 联系我们</p>";
    return html + "</div></body></html>";
}

// A bare HTTP/1.1 server, one thread per connection and a deep accept queue, so that 20 requests
// arriving together are all answered after one latency (a small listen backlog would drop
// connection attempts and make the client wait for SYN retransmits, measuring the server).
class SlowServer {
public:
    using Handler = std::function<std::string(const std::string& target)>;

    SlowServer(int latencyMs, Handler handler)
        : latencyMs_(latencyMs), handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 256);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~SlowServer() {
        ::shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(fd_);
        std::lock_guard guard(lock_);
        for (std::thread& worker : workers_)
            worker.join();
    }
    int port() const { return port_; }

private:
    void acceptLoop() {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            std::lock_guard guard(lock_);
            workers_.emplace_back([this, client] { serve(client); });
        }
    }
    void serve(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, size_t(got));
        }
        const size_t start = request.find(' ') + 1;
        const std::string target = request.substr(start, request.find(' ', start) - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs_));
        const std::string body = handler_(target);
        std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Connection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        for (size_t sent = 0; sent < answer.size();) {
            const ssize_t n =
                ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        ::close(client);
    }

    int latencyMs_;
    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::thread> workers_;
};

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main() {
    QTemporaryDir workDir;
    QDir::setCurrent(workDir.path());
    prepareWorkingFiles();

    std::vector<std::string> pages;
    for (int page = 1; page <= kPages; ++page)
        pages.push_back(resultPage(page, kPages));

    SlowServer server(kLatencyMs, [&](const std::string& target) {
        const size_t at = target.rfind("p=");
        const int page = at == std::string::npos ? 1 : std::atoi(target.c_str() + at + 2);
        return pages.at(size_t(std::clamp(page, 1, kPages) - 1));
    });
    const int port = server.port();

    SearchRuleTable rules = novel_source();
    SearchRule* rule = rules.findMutable(kSite);
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
    rule->re_url = origin + QStringLiteral("/search.php?{}&p={}");
    rule->base_url = origin;

    platform::QueueFolder folder;
    platform::MessageQueue download(folder.endpoint("download_quequ"));
    platform::MessageQueue result(folder.endpoint("result_quequ"));

    // Reading one page alone: parse and extract, the median of many runs.
    MainRun reader = MainRun::attach(download, result);
    reader.setSearchRules(&rules);
    reader.novel_source = kSite;
    const QByteArray onePage = QByteArray::fromStdString(pages[0]);
    std::vector<double> readMs;
    for (int i = 0; i < 50; ++i) {
        reader.search_result.clear();
        QElapsedTimer timer;
        timer.start();
        reader.par_page(onePage);
        readMs.push_back(msSince(timer));
    }
    std::sort(readMs.begin(), readMs.end());
    const double pageMs = readMs[readMs.size() / 2];
    std::printf("one result page: %d bytes, %lld hits, read in %.2f ms (median of %zu)\n",
                int(onePage.size()), static_cast<long long>(reader.search_result.size()), pageMs,
                readMs.size());

    // Reading alone: 20 pages at once, one thread each, as the page threads do.
    {
        MainRun parallel = MainRun::attach(download, result);
        parallel.setSearchRules(&rules);
        parallel.novel_source = kSite;
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> threads;
        for (int page = 2; page <= kPages; ++page)
            threads.emplace_back([&] { parallel.par_page(onePage); });
        for (std::thread& thread : threads)
            thread.join();
        std::printf("%d pages read at once: wall %.1f ms (%d x %.2f ms / %d cores = %.1f ms)\n",
                    kPages - 1, msSince(timer), kPages - 1, pageMs,
                    std::max(1, int(std::thread::hardware_concurrency())),
                    (kPages - 1) * pageMs / std::max(1, int(std::thread::hardware_concurrency())));
    }

    // The transport alone: 20 pages through the crawl engine, 8 at a time as the search asks
    // them, nothing read.
    {
        struct Pages : Spider {
            std::vector<Request> requests;
            QString name() const override { return QStringLiteral("bench"); }
            std::vector<Request> startRequests() override { return std::move(requests); }
        } spider;
        for (int page = 2; page <= kPages; ++page) {
            Request request = Request::get(
                QStringLiteral("%1/search.php?q=ab&p=%2").arg(origin).arg(page),
                [](const Response&, SpiderOutput&) {}, true);
            request.fresh_connection = true;
            spider.requests.push_back(std::move(request));
        }
        EngineSettings settings;
        settings.concurrentRequests = settings.concurrentRequestsPerHost = 8;
        CrawlEngine engine(settings);
        QElapsedTimer timer;
        timer.start();
        engine.crawl(spider);
        const int rounds = (kPages - 1 + 7) / 8;
        std::printf("%d pages fetched 8 at a time, not read: wall %.1f ms (ideal %d x %d ms)\n",
                    kPages - 1, msSince(timer), rounds, kLatencyMs);
    }

    // The first page alone (the pager ignored): one latency and two readings of the page.
    {
        SearchRuleTable single = rules;
        single.findMutable(kSite)->isPaging = {};
        MainRun job = MainRun::attach(download, result);
        job.setSearchRules(&single);
        QElapsedTimer timer;
        timer.start();
        job.search(makeSearchRequest(QStringLiteral("ab"), kSite));
        const double wallMs = msSince(timer);
        (void)result.take();
        std::printf("first page only: wall %.1f ms (ideal %d ms + 2 x %.2f ms)\n", wallMs,
                    kLatencyMs, pageMs);
    }

    // The whole paged search, a few times. Its ideal: the first page alone (one latency, read
    // twice: once for its hits, once for the page count), then one latency for all further pages
    // at once, whose reading shares the machine's cores.
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    const double idealMs = 2 * kLatencyMs + 2 * pageMs + (kPages - 1) * pageMs / cores;
    // The job fetches at most 8 further pages at a time (the per-host cap of a crawl), so the
    // further pages take as many latencies as rounds of 8, and only the pages of the last round
    // are still to be read after the last answer.
    constexpr int kPagesAtOnce = 8;
    const int rounds = (kPages - 1 + kPagesAtOnce - 1) / kPagesAtOnce;
    const int lastRound = (kPages - 1) - (rounds - 1) * kPagesAtOnce;
    const double cappedIdealMs =
        (1 + rounds) * kLatencyMs + 2 * pageMs + lastRound * pageMs / cores;
    for (int run = 1; run <= 3; ++run) {
        MainRun job = MainRun::attach(download, result);
        job.setSearchRules(&rules);
        QElapsedTimer timer;
        timer.start();
        job.search(makeSearchRequest(QStringLiteral("ab"), kSite));
        const double wallMs = msSince(timer);
        const auto message = decodeMessage(result.take());
        const qsizetype hits = message ? hitsOf(*message).size() : -1;
        std::printf(
            "paged search, 1 + %d pages at %d ms latency: wall %.1f ms, ideal %.1f ms "
            "(2 x %d ms + 2 x %.2f ms + %d x %.2f ms / %d cores), ratio %.3f (target <= 1.1), "
            "%lld hits\n",
            kPages - 1, kLatencyMs, wallMs, idealMs, kLatencyMs, pageMs, kPages - 1, pageMs, cores,
            wallMs / idealMs, static_cast<long long>(hits));
        std::printf(
            "  at %d pages at a time: ideal %.1f ms ((1 + %d) x %d ms + 2 x %.2f ms + %d x "
            "%.2f ms / %d cores), ratio %.3f\n",
            kPagesAtOnce, cappedIdealMs, rounds, kLatencyMs, pageMs, lastRound, pageMs, cores,
            wallMs / cappedIdealMs);
    }

    platform::shutdownQueues();
    QDir::setCurrent(QDir::tempPath());
    return 0;
}
