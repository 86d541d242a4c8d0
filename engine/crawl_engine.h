#pragma once
// The crawl engine: runs one crawl of one spider to its end on the calling thread.
//
// The spider's start requests are scheduled first, then whatever its callbacks yield. Up to
// `concurrentRequests` requests are in flight at once, at most `concurrentRequestsPerHost` of
// them to one host, all driven by one libcurl multi handle. A host that answers 429 or 503, or
// whose page the callback calls a refusal, is slowed down and held (see HostPace); the request
// is tried again once the hold is over, without using up its retries while the holds are short.
// A request that could not connect, broke off, timed out or got 408, 500, 502, 504, 522 or 524
// is tried again up to `retryTimes` times. When no host has answered with a page for
// `giveUpWithoutAnswer`, what is left fails with that reason and the crawl ends ("no_answer"); so
// it does when libcurl's multi handle itself reports an error ("libcurl_error"). A
// request whose final status is not 2xx, or that failed for good, reaches no callback but its
// errback, if it has one. A callback or collector that throws is logged and ends only that call.
// When nothing is waiting and nothing is in flight, the collectors are closed once each and crawl()
// returns.
//
//     CrawlEngine engine(settings);
//     engine.addPipeline(collector);
//     engine.crawl(spider);
#include <QMap>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "engine/crawl_log.h"
#include "engine/engine_settings.h"
#include "engine/spider.h"

namespace tomeloom {

// The figures of a finished crawl, also written to the crawl log.
struct CrawlStats {
    QMap<QString, qint64> counts;  // "downloader/request_count", "retry/count", ...
    QString finishReason;
    double elapsedSeconds = 0;
    qint64 count(const QString& key) const { return counts.value(key); }
};

// Where a host's pace stands: told on every change and, while the host is held, every second.
struct PaceReport {
    QString host;
    int concurrency = 0;
    // How long requests to the host are held yet; zero when they are not.
    std::chrono::milliseconds heldFor{0};
    // When the hold ends (steady clock); in the past when there is none.
    std::chrono::steady_clock::time_point heldUntil{};
};

class CrawlEngine {
public:
    explicit CrawlEngine(EngineSettings settings);
    ~CrawlEngine();
    CrawlEngine(const CrawlEngine&) = delete;
    CrawlEngine& operator=(const CrawlEngine&) = delete;

    void addPipeline(std::shared_ptr<Pipeline> pipeline);
    // Runs the crawl until no request is left. Throws only when libcurl cannot be set up.
    void crawl(Spider& spider);
    // Ends a running crawl soon (within a quarter of a second) from any thread: requests in
    // flight are dropped, nothing new is sent, and the collectors are closed as usual. The
    // crawl's finish reason is then "cancelled".
    void requestStop() { stopRequested_ = true; }
    // The same, whenever `predicate` (asked on the crawl's thread, several times a second) says so.
    void stopWhen(std::function<bool()> predicate) { stopWhen_ = std::move(predicate); }
    bool stopRequested() const { return stopRequested_ || (stopWhen_ && stopWhen_()); }

    // Told on the crawl's thread whenever a host's pace changes (see PaceReport).
    void onPace(std::function<void(const PaceReport&)> listener) {
        paceListener_ = std::move(listener);
    }

    const CrawlStats& stats() const { return stats_; }
    const EngineSettings& settings() const { return settings_; }

private:
    class Run;

    EngineSettings settings_;
    CrawlLog log_;
    std::vector<std::shared_ptr<Pipeline>> pipelines_;
    CrawlStats stats_;
    std::atomic<bool> stopRequested_{false};
    std::function<bool()> stopWhen_;
    std::function<void(const PaceReport&)> paceListener_;
};

}  // namespace tomeloom
