#include "engine/crawl_engine.h"

#include "engine/failure_reason.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>

#include "engine/curl_global.h"
#include "engine/curl_transfer.h"
#include "engine/host_pace.h"
#include "engine/response.h"
#include "engine/scheduler.h"

namespace tomeloom {
namespace {

using Clock = std::chrono::steady_clock;

// Passing failures, worth another try. 429 and 503 stand here too, but finish asks isRefusalStatus
// first, so those two hold the host instead of simply sending the request back to the queue.
bool isRetryableStatus(int status) {
    switch (status) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
        case 522:
        case 524:
            return true;
        default:
            return false;
    }
}

// Failures of the connection itself: refused or unresolvable, broken off, timed out.
bool isRetryableError(CURLcode code) {
    // A code that is not listed ends the request at its first failure, for example a certificate
    // that does not verify. finish narrows the list further with tooLarge() and ranOutOfTime().
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

// The statuses by which a host says it is overwhelmed: the host is slowed down and held.
bool isRefusalStatus(int status) {
    return status == 429 || status == 503;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

QString settingsText(const EngineSettings& s) {
    QStringList headers;
    for (const auto& header : s.defaultHeaders)
        headers << QString::fromLatin1(header.first) + QStringLiteral(": ") +
                       QString::fromUtf8(header.second);
    QStringList parts;
    parts << QStringLiteral("BOT_NAME=") + s.botName
          << QStringLiteral("CONCURRENT_REQUESTS=%1").arg(s.concurrentRequests)
          << QStringLiteral("CONCURRENT_REQUESTS_PER_HOST=%1").arg(s.concurrentRequestsPerHost)
          << QStringLiteral("DOWNLOAD_DELAY=%1s").arg(s.downloadDelay.count() / 1000.0)
          << QStringLiteral("DOWNLOAD_TIMEOUT=%1s").arg(s.downloadTimeout.count() / 1000.0)
          << QStringLiteral("REDIRECT_MAX_TIMES=%1").arg(s.maxRedirects)
          << QStringLiteral("RETRY_TIMES=%1").arg(s.retryTimes)
          << QStringLiteral("DOWNLOAD_MAXSIZE=%1").arg(s.maxResponseSize)
          << QStringLiteral("DEFAULT_REQUEST_HEADERS={") + headers.join(QStringLiteral(", ")) +
                 QStringLiteral("}")
          << QStringLiteral("PROXY=") + s.proxy.logText() << QStringLiteral("LOG_FILE=") + s.logFile
          << QStringLiteral("LOG_LEVEL=") + crawlLogLevelName(s.logLevel);
    return parts.join(QStringLiteral(", "));
}

}  // namespace

class CrawlEngine::Run {
public:
    Run(CrawlEngine& engine, Spider& spider)
        : engine_(engine),
          spider_(spider),
          settings_(engine.settings_),
          log_(engine.log_),
          stats_(engine.stats_),
          share_(curl_share_init()),
          multi_(curl_multi_init()),
          scheduler_(spider.allowedDomains()),
          pace_(engine.settings_) {
        if (!share_ || !multi_)
            throw std::runtime_error("libcurl could not make a crawl");
        // One cookie jar for the whole crawl; everything runs on this thread, so no locks.
        for (const curl_lock_data shared : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS})
            if (const CURLSHcode code = curl_share_setopt(share_.get(), CURLSHOPT_SHARE, shared);
                code != CURLSHE_OK)
                throw std::runtime_error(std::string("libcurl could not share a crawl's state: ") +
                                         curl_share_strerror(code));
        // Keep every connection of the busiest moment for reuse.
        if (const CURLMcode code =
                curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS,
                                  static_cast<long>(settings_.concurrentRequests * 2));
            code != CURLM_OK)
            throw std::runtime_error(std::string("libcurl could not set up a crawl: ") +
                                     curl_multi_strerror(code));
    }

    void execute();

private:
    void schedule(Request request, bool startRequest);
    // Starts what the scheduler has room for; how many it started.
    int fill();
    CURLMcode sendNew(int started);
    void finish(std::unique_ptr<Transfer> transfer, CURLcode code);
    void deliver(Transfer& transfer, int status, Clock::time_point sentAt, bool refused = false);
    bool retryRequest(Request& request, const QString& reason, Clock::time_point resume,
                      bool waitForResume = false);
    bool hostRefused(Request& request, const QString& host, Clock::time_point sentAt,
                     std::optional<Clock::duration> retryAfter, const QString& reason,
                     bool byStatus, HostPace::Refusal kind = HostPace::Refusal::Rate);
    void giveUp(const Request& request, const QString& reason, FailureKind kind);
    void giveUpStatus(Transfer& transfer, int status, Clock::time_point sentAt,
                      const QString& reason);
    void answered(const QString& host);
    void followPace(Clock::time_point now);
    void report(const QString& host, Clock::time_point now);
    bool giveUpIfSilent(Clock::time_point now);
    // Whether libcurl's multi handle reported `code` from `call`: then the crawl cannot go on,
    // and every request left fails with libcurl's reason.
    bool brokeDown(const char* call, CURLMcode code);
    // Fails every request in flight or waiting with `reason`, said in the log after `what`.
    void abandonAll(const QString& what, const QString& reason);
    void failed(const Request& request, const QString& reason, FailureKind kind);
    void dropEverything();
    void processItem(Item item);
    void idlePipelines();
    void closePipelines();
    void logProgress(bool force);
    void count(const QString& key, qint64 by = 1) { stats_.counts[key] += by; }

    CrawlEngine& engine_;
    Spider& spider_;
    const EngineSettings& settings_;
    const CrawlLog& log_;
    CrawlStats& stats_;
    CurlShare share_;
    CurlMulti multi_;
    // Before the transfers, which give their handles back to it when they go.
    HandlePool handles_;
    Scheduler scheduler_;
    std::map<CURL*, std::unique_ptr<Transfer>> inFlight_;
    std::map<CURL*, Clock::time_point> sentAt_;
    HostPace pace_;
    // Hosts whose hold the listener was told of, with when it last heard.
    std::map<QString, Clock::time_point> reportedHolds_;
    Clock::time_point lastAnswer_;
    bool gaveUp_ = false;
    bool brokeDown_ = false;

    qint64 pages_ = 0;
    qint64 items_ = 0;
    qint64 pagesAtLastReport_ = 0;
    qint64 itemsAtLastReport_ = 0;
    Clock::time_point lastReport_;
    Clock::time_point nextReport_;
};

void CrawlEngine::Run::execute() {
    const Clock::time_point started = Clock::now();
    log_.info(QStringLiteral("Spider opened: ") + spider_.name());
    log_.info(QStringLiteral("Crawl settings: ") + settingsText(settings_));

    for (const auto& pipeline : engine_.pipelines_)
        pipeline->open(spider_);

    try {
        for (Request& request : spider_.startRequests())
            schedule(std::move(request), true);
    } catch (const std::exception& error) {
        log_.error(QStringLiteral("Error while obtaining start requests: ") +
                   QString::fromUtf8(error.what()));
    }

    nextReport_ = lastReport_ = lastAnswer_ = Clock::now();
    bool stopped = false;
    for (;;) {
        logProgress(false);
        // Every pass comes here before it can wait on the network: the collectors keep what the
        // answers of the last pass gave before anything else may happen to the process.
        idlePipelines();
        if (engine_.stopRequested()) {
            stopped = true;
            dropEverything();
            break;
        }
        followPace(Clock::now());
        if (giveUpIfSilent(Clock::now()))
            break;
        fill();
        if (inFlight_.empty() && scheduler_.empty())
            break;

        int running = 0;
        if (brokeDown("curl_multi_perform", curl_multi_perform(multi_.get(), &running)))
            break;
        std::vector<std::pair<std::unique_ptr<Transfer>, CURLcode>> done;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto found = inFlight_.find(message->easy_handle);
            if (found == inFlight_.end())
                continue;
            done.emplace_back(std::move(found->second), message->data.result);
            inFlight_.erase(found);
            pace_.ended(done.back().first->host());
        }
        if (!done.empty()) {
            // A host's refusal is taken in first: its freed slot must not send it another
            // request in the same breath.
            for (auto& [transfer, code] : done)
                if (code == CURLE_OK && isRefusalStatus(transfer->status()))
                    finish(std::move(transfer), code);
            // The freed slots are refilled and the new requests sent before any other answer is
            // worked on, so the hosts stay busy while the callbacks run.
            const CURLMcode performed = sendNew(fill());
            // Each answer's callback may take a while (a rule at the end of its budget): a stop
            // is seen between them, and the answers not yet read are dropped with the rest.
            for (std::size_t i = 0; i < done.size(); ++i) {
                if (!done[i].first || engine_.stopRequested())
                    continue;
                finish(std::move(done[i].first), done[i].second);
                // A connection that came up meanwhile sends its request now, not once every
                // answer of the pass has been worked on (after the last, the next pass does).
                // What this look reports, the next pass's looks report too.
                if (i + 1 < done.size())
                    curl_multi_perform(multi_.get(), &running);
            }
            // After the answers that were complete, so that what their callbacks asked for fails
            // with the rest.
            if (brokeDown("curl_multi_perform", performed))
                break;
            continue;
        }

        const Clock::time_point now = Clock::now();
        Clock::time_point wake = nextReport_;
        if (const std::optional<Clock::time_point> opening = pace_.nextOpening(now);
            opening && !scheduler_.empty())
            wake = std::min(wake, *opening);
        if (const std::optional<Clock::time_point> due = scheduler_.nextDue())
            wake = std::min(wake, *due);
        // Rounded up: a host must not be asked a millisecond before its hold ends.
        const auto untilWake = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        // Short enough that a stop request is seen at once.
        const int waitMs = static_cast<int>(std::clamp<long long>(untilWake.count(), 0, 200));
        if (brokeDown("curl_multi_poll",
                      curl_multi_poll(multi_.get(), nullptr, 0, waitMs, nullptr)))
            break;
    }

    closePipelines();
    stats_.finishReason = stopped      ? QStringLiteral("cancelled")
                          : gaveUp_    ? QStringLiteral("no_answer")
                          : brokeDown_ ? QStringLiteral("libcurl_error")
                                       : QStringLiteral("finished");
    stats_.elapsedSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    logProgress(true);

    QStringList figures;
    for (auto it = stats_.counts.cbegin(); it != stats_.counts.cend(); ++it)
        figures << QStringLiteral("'%1': %2").arg(it.key()).arg(it.value());
    figures << QStringLiteral("'elapsed_time_seconds': %1").arg(stats_.elapsedSeconds, 0, 'f', 3)
            << QStringLiteral("'finish_reason': '%1'").arg(stats_.finishReason);
    log_.info(QStringLiteral("Dumping crawl stats: {") + figures.join(QStringLiteral(", ")) +
              QStringLiteral("}"));
    log_.info(QStringLiteral("Spider closed (") + stats_.finishReason + QStringLiteral(")"));
}

// The description is taken first because enqueue gets the request by move. A duplicate or offsite
// request is dropped with a count and a debug line; its failure callbacks are not called.
void CrawlEngine::Run::schedule(Request request, bool startRequest) {
    const QString described = request.describe();
    switch (scheduler_.enqueue(std::move(request), startRequest)) {
        case Scheduler::Verdict::Queued:
            break;
        case Scheduler::Verdict::Duplicate:
            count(QStringLiteral("dupefilter/filtered"));
            log_.write(CrawlLogLevel::Debug,
                       QStringLiteral("Filtered duplicate request ") + described);
            break;
        case Scheduler::Verdict::Offsite:
            count(QStringLiteral("offsite/filtered"));
            log_.write(CrawlLogLevel::Debug,
                       QStringLiteral("Filtered offsite request ") + described);
            break;
    }
}

int CrawlEngine::Run::fill() {
    const Clock::time_point now = Clock::now();
    const auto hasRoom = [this, now](const QString& host) { return pace_.mayStart(host, now); };
    int started = 0;
    while (inFlight_.size() < static_cast<std::size_t>(settings_.concurrentRequests)) {
        std::optional<Scheduler::Next> next = scheduler_.next(hasRoom, now);
        if (!next)
            break;
        const QString host = next->host;
        auto transfer = std::make_unique<Transfer>(std::move(next->request), host, settings_,
                                                   share_.get(), &handles_);
        transfer->start(multi_.get());
        pace_.started(host, now);
        count(QStringLiteral("downloader/request_count"));
        CURL* handle = transfer->handle();
        sentAt_[handle] = now;
        inFlight_.emplace(handle, std::move(transfer));
        ++started;
    }
    return started;
}

// libcurl sends a request only once it has seen its connection stand, which takes a second look
// after the connect began; a nearby host has long answered the handshake by then. Without it a
// host that closes every connection would get its next request only after the callbacks.
CURLMcode CrawlEngine::Run::sendNew(int started) {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi_.get(), &running);
    if (code == CURLM_OK && started > 0)
        code = curl_multi_perform(multi_.get(), &running);
    return code;
}

void CrawlEngine::Run::followPace(Clock::time_point now) {
    for (const auto& [host, concurrency] : pace_.climb(now)) {
        log_.info(QStringLiteral("Pace of %1 up to %2 at once after %3 s without a refusal")
                      .arg(Request::escapeControls(host))
                      .arg(concurrency)
                      .arg(seconds(settings_.quietStretch)));
        report(host, now);
    }
    // The listener hears how long a hold has left every second, and once more when it is over.
    for (auto it = reportedHolds_.begin(); it != reportedHolds_.end();) {
        const HostPace::State* state = pace_.state(it->first);
        if (!state || now >= state->heldUntil) {
            const QString host = it->first;
            it = reportedHolds_.erase(it);
            log_.info(QStringLiteral("Hold of %1 over: %2 at once")
                          .arg(Request::escapeControls(host))
                          .arg(state ? state->concurrency : 0));
            report(host, now);
        } else if (now - it->second >= std::chrono::seconds(1)) {
            // The iterator moves on before report() runs, which writes the new time into the same
            // entry; assigning to an existing key of a std::map leaves its iterators valid.
            report((it++)->first, now);
        } else {
            ++it;
        }
    }
}

// Notes the hold before looking for a listener, so followPace logs the end of a hold even when
// nobody listens. A host unknown to pace_ is passed over.
void CrawlEngine::Run::report(const QString& host, Clock::time_point now) {
    const HostPace::State* state = pace_.state(host);
    if (!state)
        return;
    if (now < state->heldUntil)
        reportedHolds_[host] = now;
    if (!engine_.paceListener_)
        return;
    PaceReport paceReport;
    paceReport.host = host;
    paceReport.concurrency = state->concurrency;
    paceReport.heldUntil = state->heldUntil;
    // Rounded up so that a host still held for a fraction of a millisecond is not reported with 0,
    // which stands for no hold.
    paceReport.heldFor = now < state->heldUntil
                             ? std::chrono::ceil<std::chrono::milliseconds>(state->heldUntil - now)
                             : std::chrono::milliseconds(0);
    try {
        engine_.paceListener_(paceReport);
    } catch (const std::exception& error) {
        log_.error(QStringLiteral("Error in pace listener: ") + QString::fromUtf8(error.what()));
    }
}

bool CrawlEngine::Run::giveUpIfSilent(Clock::time_point now) {
    if (now - lastAnswer_ < settings_.giveUpWithoutAnswer ||
        (inFlight_.empty() && scheduler_.empty()))
        return false;
    gaveUp_ = true;
    const QString reason =
        QStringLiteral("no page answered for %1 s")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(settings_.giveUpWithoutAnswer)
                     .count());
    count(QStringLiteral("gave_up_count"));
    abandonAll(QStringLiteral("Gave up the crawl"), reason);
    return true;
}

bool CrawlEngine::Run::brokeDown(const char* call, CURLMcode code) {
    if (code == CURLM_OK)
        return false;
    brokeDown_ = true;
    const QString reason =
        QStringLiteral("libcurl failed (%1: %2)")
            .arg(QString::fromLatin1(call), QString::fromUtf8(curl_multi_strerror(code)));
    abandonAll(QStringLiteral("Stopped the crawl"), reason);
    return true;
}

void CrawlEngine::Run::abandonAll(const QString& what, const QString& reason) {
    std::vector<Request> left;
    for (auto& [handle, transfer] : inFlight_)
        left.push_back(std::move(transfer->request()));
    inFlight_.clear();
    sentAt_.clear();
    pace_.clearInFlight();
    while (std::optional<Scheduler::Next> next =
               scheduler_.next([](const QString&) { return true; }))
        left.push_back(std::move(next->request));
    log_.error(
        QStringLiteral("%1: %2; %3 requests left unanswered").arg(what, reason).arg(left.size()));
    for (const Request& request : left) {
        count(QStringLiteral("failed_request_count"));
        failed(request, reason, FailureKind::Other);
    }
}

void CrawlEngine::Run::answered(const QString& host) {
    lastAnswer_ = Clock::now();
    pace_.answered(host);
}

// A host said it is overwhelmed. Its pace is slowed and held, and the request waits for the
// hold's end. A status that says so (429, 503) costs the request none of its retries while the
// holds stay short; a page a callback refused is less sure a sign, and a request with a deadline
// of its own has a budget to keep, so those use their retries. Whether the request goes again:
// not when its retries are spent or its deadline comes before the hold ends (the caller ends it).
bool CrawlEngine::Run::hostRefused(Request& request, const QString& host, Clock::time_point sentAt,
                                   std::optional<Clock::duration> retryAfter, const QString& reason,
                                   bool byStatus, HostPace::Refusal kind) {
    const Clock::time_point now = Clock::now();
    const HostPace::Change change = pace_.refused(host, sentAt, retryAfter, now, kind);
    count(QStringLiteral("pace/refusals"));
    if (change.began || change.extended) {
        count(QStringLiteral("pace/holds"));
        const HostPace::State* paced = pace_.state(host);
        const QString gap =
            paced && paced->gap.count() > 0
                ? QStringLiteral(", %1 ms or more between two")
                      .arg(
                          std::chrono::duration_cast<std::chrono::milliseconds>(paced->gap).count())
                : QString();
        log_.warning(QStringLiteral("Host %1 refused %2 (%3): held for %4 s, %5 at once%6")
                         .arg(Request::escapeControls(host), request.describe(), reason)
                         .arg(seconds(change.hold), 0, 'f', 1)
                         .arg(change.concurrency)
                         .arg(gap));
        report(host, now);
    }
    const HostPace::State* state = pace_.state(host);
    const Clock::time_point resume = state ? std::max(now, state->heldUntil) : now;
    if (byStatus && !request.retry_deadline && state && pace_.holdIsFree(state->lastHold)) {
        count(QStringLiteral("retry/held"));
        log_.write(CrawlLogLevel::Debug,
                   QStringLiteral("Retrying %1 after the hold of its host: %2")
                       .arg(request.describe(), reason));
        scheduler_.requeue(std::move(request));
        return true;
    }
    return retryRequest(request, reason, resume);
}

void CrawlEngine::Run::finish(std::unique_ptr<Transfer> transfer, CURLcode curlCode) {
    Clock::time_point sentAt{};
    if (const auto found = sentAt_.find(transfer->handle()); found != sentAt_.end()) {
        sentAt = found->second;
        sentAt_.erase(found);
    }
    const CURLcode code = transfer->outcome(curlCode);
    if (code != CURLE_OK && !transfer->refusal().isEmpty()) {
        // Refused before anything was asked of the server; the same refusal would come again.
        count(QStringLiteral("refused_request_count"));
        count(QStringLiteral("failed_request_count"));
        log_.warning(QStringLiteral("Refused %1: %2")
                         .arg(transfer->request().describe(), transfer->refusal()));
        failed(transfer->request(), transfer->refusal(), FailureKind::Refused);
        return;
    }
    if (code != CURLE_OK) {
        const QString reason = transfer->errorText(code);
        count(QStringLiteral("downloader/exception_count"));
        const FailureKind kind = transfer->failureKind(code);
        // A request that ran out of its own time was given all it may have.
        if (!isRetryableError(code) || transfer->tooLarge() || transfer->ranOutOfTime(code) ||
            !retryRequest(transfer->request(), reason, Clock::now()))
            giveUp(transfer->request(), reason, kind);
        return;
    }

    const int status = transfer->status();
    ++pages_;
    count(QStringLiteral("downloader/response_count"));
    count(QStringLiteral("downloader/response_status_count/%1").arg(status));
    count(QStringLiteral("downloader/response_bytes"), transfer->body().size());

    if (isRefusalStatus(status)) {
        std::optional<Clock::duration> retryAfter;
        for (const auto& header : transfer->headers())
            if (header.first.compare("Retry-After", Qt::CaseInsensitive) == 0)
                if (const auto wait =
                        parseRetryAfter(header.second, std::chrono::system_clock::now()))
                    retryAfter = *wait;
        const QString reason = statusFailureText(status);
        // A 503's Retry-After says how long the site expects to be down (a 429's, how long to
        // wait before asking again): an outage, not a verdict on the pace.
        const HostPace::Refusal kind =
            status == 503 ? HostPace::Refusal::Downtime : HostPace::Refusal::Rate;
        if (!hostRefused(transfer->request(), transfer->host(), sentAt, retryAfter, reason, true,
                         kind))
            giveUpStatus(*transfer, status, sentAt, reason);
    } else if (isRetryableStatus(status)) {
        const QString reason = statusFailureText(status);
        if (!retryRequest(transfer->request(), reason, Clock::now()))
            giveUpStatus(*transfer, status, sentAt, reason);
    } else if ((status >= 200 && status < 300) || transfer->request().handle_all_statuses) {
        deliver(*transfer, status, sentAt);
    } else {
        lastAnswer_ = Clock::now();
        count(QStringLiteral("failed_request_count"));
        log_.error(QStringLiteral("Request failed %1 (retried %2 times): HTTP status %3 is not "
                                  "handled")
                       .arg(transfer->request().describe(),
                            QString::number(transfer->request().retry_times),
                            QString::number(status)));
        failed(transfer->request(), statusFailureText(status), FailureKind::Status);
    }
}

// The last answer of a request whose retries of a passing status are over: a request that takes
// every status gets it, any other fails with it.
void CrawlEngine::Run::giveUpStatus(Transfer& transfer, int status, Clock::time_point sentAt,
                                    const QString& reason) {
    // Passing refused as true keeps deliver from calling answered(), so a last 503 handed to a
    // callback does not end the silence.
    if (transfer.request().handle_all_statuses) {
        log_.info(QStringLiteral("Gave up retrying %1 (retried %2 times): %3")
                      .arg(transfer.request().describe(),
                           QString::number(transfer.request().retry_times), reason));
        deliver(transfer, status, sentAt, true);
        return;
    }
    giveUp(transfer.request(), reason, FailureKind::Status);
}

void CrawlEngine::Run::giveUp(const Request& request, const QString& reason, FailureKind kind) {
    count(QStringLiteral("failed_request_count"));
    log_.error(QStringLiteral("Request failed %1 (retried %2 times): %3")
                   .arg(request.describe(), QString::number(request.retry_times), reason));
    failed(request, reason, kind);
}

// Whether `request` goes again (then it is queued and no longer the caller's): not when its
// retries are spent, or when it could not leave (at `resume`, the earliest) before its deadline.
bool CrawlEngine::Run::retryRequest(Request& request, const QString& reason,
                                    Clock::time_point resume, bool waitForResume) {
    if (request.retry_deadline && resume >= *request.retry_deadline) {
        count(QStringLiteral("retry/past_deadline"));
        return false;
    }
    if (request.retry_times >= settings_.retryTimes) {
        count(QStringLiteral("retry/max_reached"));
        return false;
    }
    ++request.retry_times;
    count(QStringLiteral("retry/count"));
    log_.info(QStringLiteral("Retrying %1 (failed %2 times): %3")
                  .arg(request.describe(), QString::number(request.retry_times), reason));
    scheduler_.requeue(std::move(request),
                       waitForResume ? std::optional<Clock::time_point>(resume) : std::nullopt);
    return true;
}

void CrawlEngine::Run::failed(const Request& request, const QString& reason, FailureKind kind) {
    // on_failure is preferred when both are set; errback is not told the kind. A std::exception
    // from either is counted and logged and does not reach the loop.
    if (!request.errback && !request.on_failure)
        return;
    try {
        if (request.on_failure)
            request.on_failure(reason, kind);
        else
            request.errback(reason);
    } catch (const std::exception& error) {
        count(QStringLiteral("spider_exceptions"));
        log_.error(QStringLiteral("Spider error on the failure of %1: %2")
                       .arg(request.describe(), QString::fromUtf8(error.what())));
    }
}

// Unlike giveUpIfSilent it tells no failure callback: the requests go with just a figure in the
// log. Answers already taken out of inFlight_ when the stop came are in neither figure.
void CrawlEngine::Run::dropEverything() {
    const auto dropped = static_cast<qint64>(inFlight_.size());
    inFlight_.clear();
    sentAt_.clear();
    pace_.clearInFlight();
    qint64 waiting = 0;
    while (scheduler_.next([](const QString&) { return true; }))
        ++waiting;
    log_.info(QStringLiteral("Crawl stopped on request: %1 requests in flight and %2 waiting "
                             "dropped")
                  .arg(dropped)
                  .arg(waiting));
}

void CrawlEngine::Run::deliver(Transfer& transfer, int status, Clock::time_point sentAt,
                               bool refused) {
    const QString host = transfer.host();
    Response response(std::move(transfer.request()), transfer.effectiveUrl(), status,
                      std::move(transfer.headers()), std::move(transfer.body()),
                      transfer.remoteAddress());
    if (!response.request().callback) {
        if (!refused)
            answered(host);
        return;
    }
    SpiderOutput output;
    try {
        response.request().callback(response, output);
    } catch (const std::exception& error) {
        count(QStringLiteral("spider_exceptions"));
        log_.error(QStringLiteral("Spider error processing %1: %2")
                       .arg(response.request().describe(), QString::fromUtf8(error.what())));
    }
    if (const Response::Reading* decoding = response.decoding(); decoding && decoding->fellBack()) {
        count(QStringLiteral("charset_fallback_count"));
        log_.warning(QStringLiteral("Decoded %1 as %2: as %3 it gave no readable text")
                         .arg(response.request().describe(), QString::fromLatin1(decoding->charset),
                              QString::fromLatin1(decoding->declared)));
    }
    if (output.retryReason()) {
        count(QStringLiteral("retry/page_refused"));
        Request again = response.request();
        if (pace_.pageRefused(host)) {
            // One of a run: the host is refusing pages as it would with 429s without a wait.
            if (!hostRefused(again, host, sentAt, std::nullopt, *output.retryReason(), false,
                             HostPace::Refusal::Pages))
                giveUp(again, *output.retryReason(), FailureKind::Other);
        } else {
            // Alone, it tells about this page, not about the host: the page waits a moment, the
            // host goes on at its pace.
            count(QStringLiteral("retry/page_refused_alone"));
            const Clock::time_point resume =
                Clock::now() +
                std::chrono::duration_cast<Clock::duration>(settings_.firstRefusalHold);
            if (!retryRequest(again, *output.retryReason(), resume, true))
                giveUp(again, *output.retryReason(), FailureKind::Other);
        }
    } else if (!refused) {
        answered(host);
    }
    for (const QString& note : output.notes())
        log_.info(note);
    for (const QString& warning : output.warnings())
        log_.warning(warning);
    // What the callback yielded before it failed still counts.
    for (Item& item : output.items())
        processItem(std::move(item));
    for (Request& request : output.requests())
        schedule(std::move(request), false);
}

void CrawlEngine::Run::processItem(Item item) {
    // Each pipeline gets the item the one before it returned. After a throw the pipelines further
    // on do not see the item and it is not counted as scraped, though the earlier ones have
    // already had it.
    for (const auto& pipeline : engine_.pipelines_) {
        try {
            item = pipeline->processItem(std::move(item), spider_);
        } catch (const std::exception& error) {
            count(QStringLiteral("item_dropped_count"));
            log_.error(QStringLiteral("Error processing item: ") + QString::fromUtf8(error.what()));
            return;
        }
    }
    ++items_;
    count(QStringLiteral("item_scraped_count"));
}

// Runs in each pass of the loop, several times a second in a quiet crawl since the wait is capped
// at 200 ms; slow work in idle() holds up the transfers.
void CrawlEngine::Run::idlePipelines() {
    for (const auto& pipeline : engine_.pipelines_) {
        try {
            pipeline->idle(spider_);
        } catch (const std::exception& error) {
            log_.error(QStringLiteral("Error in item collector: ") +
                       QString::fromUtf8(error.what()));
        }
    }
}

// One pipeline's failure does not keep the others from closing. It is not passed on to the caller
// of crawl() either: a file that could not be written shows in pipeline_close_errors and the log.
void CrawlEngine::Run::closePipelines() {
    for (const auto& pipeline : engine_.pipelines_) {
        try {
            pipeline->close(spider_);
        } catch (const std::exception& error) {
            count(QStringLiteral("pipeline_close_errors"));
            log_.error(QStringLiteral("Error closing item collector: ") +
                       QString::fromUtf8(error.what()));
        }
    }
}

void CrawlEngine::Run::logProgress(bool force) {
    const Clock::time_point now = Clock::now();
    if (!force && now < nextReport_)
        return;
    // The rates cover the time that actually passed since the last line: the last line of a
    // short crawl comes long before a whole interval is up.
    const double minutes = std::chrono::duration<double>(now - lastReport_).count() / 60.0;
    // 30 pages in 15 s, a quarter of a minute, give 120 pages/min. Two lines at the same instant
    // give 0 instead of a division by zero.
    const auto perMinute = [minutes](qint64 count) {
        return minutes > 0 ? qRound64(count / minutes) : qint64(0);
    };
    log_.info(
        QStringLiteral("Crawled %1 pages (at %2 pages/min), scraped %3 items (at %4 items/min)")
            .arg(pages_)
            .arg(perMinute(pages_ - pagesAtLastReport_))
            .arg(items_)
            .arg(perMinute(items_ - itemsAtLastReport_)));
    pagesAtLastReport_ = pages_;
    itemsAtLastReport_ = items_;
    lastReport_ = now;
    // Counted from now and not from the time the line was due, so a line delayed by a long
    // callback is not followed by a burst of late ones.
    nextReport_ = now + settings_.statsInterval;
}

// log_ is built from settings_ and not from the parameter, which has been moved from by then, so
// settings_ must stay declared before log_. libcurl is set up here, before a Run asks it for
// handles.
CrawlEngine::CrawlEngine(EngineSettings settings)
    : settings_(std::move(settings)),
      log_(settings_.logFile, settings_.botName, settings_.logLevel) {
    initCurlGlobally();
}

CrawlEngine::~CrawlEngine() = default;

void CrawlEngine::addPipeline(std::shared_ptr<Pipeline> pipeline) {
    pipelines_.push_back(std::move(pipeline));
}

void CrawlEngine::crawl(Spider& spider) {
    // Reset before the Run, which counts into stats_ by reference, so the figures left after the
    // crawl are those of this crawl alone.
    stats_ = CrawlStats{};
    Run run(*this, spider);
    run.execute();
}

}  // namespace tomeloom
