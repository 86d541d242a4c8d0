// The search of one site, from its first result page to the last one it claims.
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "jobs/search.h"

#include "common/log.h"
#include "crawler/crawl_settings.h"
#include "crawler/script_conversion.h"
#include "engine/crawl_engine.h"
#include "engine/failure_reason.h"
#include "engine/host_pace.h"
#include "engine/response.h"
#include "store/settings_in_force.h"
#include "web/form_encoding.h"
#include "web/html_document.h"
#include "web/text_codec.h"
#include "web/url_resolution.h"

namespace tomeloom::jobs {
namespace {

using Clock = std::chrono::steady_clock;

// Each wait of a request (connecting, and every pause in the answer) has these limits.
constexpr std::chrono::seconds kFirstRequestTimeout{10};
constexpr std::chrono::seconds kPageTimeout{5};
// A page that keeps dripping in passes every wait; this is as long as one page may take at all.
constexpr std::chrono::seconds kPageDeadline{30};
// The search of one site, its retries included, ends by then; whatever is still loading is given
// up. A site that behaves has long been read.
constexpr std::chrono::seconds kSearchBudget{60};
// The longest wait a site's Retry-After is taken to ask for.
constexpr std::chrono::minutes kLongestToldWait{10};
// Further pages load this many at a time, like a crawl's requests to one host.
constexpr int kPageWorkers = 8;
// A result page may claim any number of pages; no search needs more than these to be read.
constexpr int kMaxResultPages = 200;
const QString kPlaceholder = QStringLiteral("--");

const char* const kSearchUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/76.0.3809.87 Safari/537.36";

const SearchRule* siteRule(const SearchRequest& job) {
    const SearchRuleTable& table = job.searchRules != nullptr ? *job.searchRules : novel_source();
    return table.find(job.site);
}

// The first "{}" takes the encoded keyword pair, the second the page number. The sites' templates
// hold one or two; any further "{}" is left as it stands.
QString fillTemplate(const QString& pattern, const QString& pair, int page) {
    const QString slot = QStringLiteral("{}");
    QString out;
    qsizetype from = 0;
    for (int filled = 0; filled < 2; ++filled) {
        const qsizetype at = pattern.indexOf(slot, from);
        if (at < 0)
            break;
        out += pattern.mid(from, at - from);
        out += filled == 0 ? pair : QString::number(page);
        from = at + slot.size();
    }
    out += pattern.mid(from);
    return out;
}

// Replaces every value by the first capture of its first match. A value that does not match
// means the page is not what the rules expect, so the whole page is refused.
void dispose(QStringList& values, const QString& pattern) {
    if (pattern.isEmpty())
        return;
    const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid() || expression.captureCount() < 1) {
        throw std::runtime_error(QStringLiteral("无效的正则表达式：%1（%2）")
                                     .arg(pattern, expression.errorString())
                                     .toStdString());
    }
    for (QString& value : values) {
        const QRegularExpressionMatch match = expression.match(value);
        if (!match.hasMatch()) {
            throw std::runtime_error(QStringLiteral("正则表达式 %1 不匹配：%2")
                                         .arg(pattern, withoutControlCharacters(value))
                                         .toStdString());
        }
        value = match.captured(1);
    }
}

// The hits of one result page (found at `pageUrl`, empty when not known), paired by position
// and cut to the shortest list. Throws on an expression that cannot be evaluated or a value that
// a cleaning expression does not match.
HitList readHits(const HtmlDocument& page, const SearchRule& rule, const QString& pageUrl) {
    QStringList names = page.xpath(rule.novel_list_name_xpath);
    QStringList urls = page.xpath(rule.novel_list_url_xpath);
    const auto optionalColumn = [&](const QString& xpath, const QString& pattern) {
        QStringList values;
        if (xpath.isEmpty()) {
            for (qsizetype i = 0; i < names.size(); ++i)
                values << kPlaceholder;
            return values;
        }
        values = page.xpath(xpath);
        dispose(values, pattern);
        return values;
    };
    const QStringList authors = optionalColumn(rule.novel_author_xpath, rule.dispose_author);
    const QStringList latest =
        optionalColumn(rule.novel_latestChapter_xpath, rule.dispose_latestChapter);
    const QStringList updated =
        optionalColumn(rule.novel_updateTime_xpath, rule.dispose_updateTime);
    dispose(names, rule.dispose_name);
    dispose(urls, rule.dispose_url);
    // base_url and other_str are glued around each link; where that glue would not give an
    // address (a link with a scheme of its own, a relative link onto a bare origin, no base at
    // all), the link is resolved against the result page instead.
    for (QString& url : urls)
        url = rule.base_url.isEmpty() ? linkAddress(QString(), url, QString(), pageUrl)
                                      : linkAddress(rule.base_url, url, rule.other_str, pageUrl);

    const qsizetype count =
        std::min({names.size(), urls.size(), authors.size(), latest.size(), updated.size()});
    HitList hits;
    hits.reserve(count);
    // What the site wrote is shown, queued and logged as one line each: its control characters
    // go, after the cleaning expressions have read them.
    for (qsizetype k = 0; k < count; ++k)
        hits << Hit{withoutControlCharacters(names[k]), withoutControlCharacters(urls[k]),
                    withoutControlCharacters(authors[k]), withoutControlCharacters(latest[k]),
                    withoutControlCharacters(updated[k])};
    return hits;
}

// The last result page to read, from the page count the first page claims: at most
// kMaxResultPages, saying so when more were claimed. Nothing when the count is no number.
std::optional<int> pagesToRead(const QString& count) {
    if (!std::all_of(count.begin(), count.end(),
                     [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); })) {
        // Not the digits a page-count expression captures; read as a number if it is one.
        bool isNumber = false;
        const int number = count.toInt(&isNumber);
        return isNumber ? std::optional<int>(std::min(number, kMaxResultPages)) : std::nullopt;
    }
    if (count.isEmpty())
        return std::nullopt;
    QString digits = count;
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    // Compared as digit strings: a claimed count may lie far beyond any integer type.
    const QString cap = QString::number(kMaxResultPages);
    if (digits.size() < cap.size() || (digits.size() == cap.size() && digits <= cap))
        return digits.toInt();
    const QString skipped =
        QStringLiteral("搜索结果共%1页,只读取前%2页,其余的已跳过").arg(digits).arg(kMaxResultPages);
    echo(skipped);
    log(skipped);
    return kMaxResultPages;
}

// A result page as it came: its bytes and the address they came from, or why it did not come.
struct Answer {
    bool came = false;
    int status = 0;
    QByteArray body;
    QString url;
    QByteArray retryAfter;
    QString error;
    FailureKind failure = FailureKind::Other;
};

bool connectionFailed(FailureKind kind) {
    return kind == FailureKind::CouldNotConnect || kind == FailureKind::Unresolved ||
           kind == FailureKind::NoAnswer || kind == FailureKind::BrokeOff ||
           kind == FailureKind::TimedOut;
}

// A page that could not be had at all: the connection was never made, or it broke off.
bool neverConnected(FailureKind kind) {
    return kind == FailureKind::CouldNotConnect || kind == FailureKind::Unresolved ||
           kind == FailureKind::NoAnswer || kind == FailureKind::BrokeOff;
}

// The box's text: the line the user has always read, then why.
QString boxWithReason(const QString& box, const QString& reason) {
    return reason.isEmpty() ? box : box + QLatin1Char('\n') + reason;
}

EngineSettings searchSettings() {
    EngineSettings settings;
    settings.botName = QStringLiteral("search");
    settings.concurrentRequests = kPageWorkers;
    settings.concurrentRequestsPerHost = kPageWorkers;
    settings.downloadTimeout = kPageDeadline;
    settings.maxRedirects = 30;
    // Larger answers are a failure rather than a memory hazard.
    settings.maxResponseSize = qint64(32) * 1024 * 1024;
    settings.proxy = engineProxy(settingsInForce().proxy, proxyPassword());
    return settings;
}

// The site's pace over one search. The search reads its pages in several crawls, and each crawl
// starts its hosts afresh: the gap the site's row asks for between two requests is kept here
// from one crawl to the next.
class SearchPace {
public:
    explicit SearchPace(const SearchRequest& job) : settings_(searchSettings()) {
        const ChapterRuleTable& rules =
            job.chapterRules != nullptr ? *job.chapterRules : crawl_source();
        applySitePace(settings_, rules.find(job.site));
    }
    const EngineSettings& settings() const { return settings_; }
    // Waits out the gap since the last crawl ended (every request it sent was sent by then),
    // never past the search's end.
    void waitForGap(Clock::time_point searchEnd) const {
        if (!lastEnded_ || settings_.downloadDelay.count() <= 0)
            return;
        std::this_thread::sleep_until(std::min(*lastEnded_ + settings_.downloadDelay, searchEnd));
    }
    void crawlEnded() { lastEnded_ = Clock::now(); }

private:
    EngineSettings settings_;
    std::optional<Clock::time_point> lastEnded_;
};

// One result page's request: the job's headers, a time-out for each wait and a deadline for the
// whole page, retries only within the search's time.
Request pageRequest(const SearchRequest& job, QString url, std::chrono::milliseconds waitTimeout,
                    Clock::time_point searchEnd) {
    Request request;
    request.url = std::move(url);
    for (auto it = job.headers.cbegin(); it != job.headers.cend(); ++it)
        request.headers << qMakePair(it.key().toUtf8(), it.value().toUtf8());
    // A template with one "{}" gives every page the same address; each is still asked for.
    request.dont_filter = true;
    request.stall_timeout = waitTimeout;
    request.timeout = kPageDeadline;
    // A search asks a site for a few pages, once: no connection is kept open at the site once
    // its page is in.
    request.fresh_connection = true;
    // An error page is read like a result page.
    request.handle_all_statuses = true;
    request.retry_deadline = searchEnd;
    return request;
}

// Where the answer to `request` (or why none came) is to go.
void answerInto(Request& request, Answer& answer) {
    request.callback = [&answer](const Response& response, SpiderOutput&) {
        answer.came = true;
        answer.status = response.status();
        answer.body = response.body();
        answer.url = response.url();
        answer.retryAfter = response.header(QByteArrayLiteral("Retry-After"));
    };
    request.on_failure = [&answer](const QString& reason, FailureKind kind) {
        answer.error = reason;
        answer.failure = kind;
    };
}

class FixedRequests : public Spider {
public:
    explicit FixedRequests(std::vector<Request> requests) : requests_(std::move(requests)) {}
    QString name() const override { return QStringLiteral("search"); }
    std::vector<Request> startRequests() override { return std::move(requests_); }

private:
    std::vector<Request> requests_;
};

// Runs the requests through the crawl engine until every one has been answered or has failed,
// or the search's time is up; whether the time ran out first.
bool crawlUntil(std::vector<Request> requests, Clock::time_point searchEnd, SearchPace& pace) {
    pace.waitForGap(searchEnd);
    CrawlEngine engine(pace.settings());
    engine.stopWhen([searchEnd] { return Clock::now() >= searchEnd; });
    FixedRequests spider(std::move(requests));
    engine.crawl(spider);
    pace.crawlEnded();
    return engine.stats().finishReason == QLatin1String("cancelled");
}

// Why a site refused a page for now (429, or 503 naming when to come back) after the engine's
// retries within the search's time; nothing for any other answer.
std::optional<QString> rateLimit(int status, const QByteArray& retryAfter, const QString& host,
                                 Clock::time_point searchEnd) {
    if (status != 429 && !(status == 503 && !retryAfter.trimmed().isEmpty()))
        return std::nullopt;
    const std::chrono::seconds wait =
        std::min<std::chrono::seconds>(parseRetryAfter(retryAfter, std::chrono::system_clock::now())
                                           .value_or(std::chrono::seconds(0)),
                                       kLongestToldWait);
    if (wait.count() > 0 && Clock::now() + wait >= searchEnd)
        return QStringLiteral("网站限流：要求%1秒后再试，超过了搜索的时限（%2秒）")
            .arg(wait.count())
            .arg(kSearchBudget.count());
    return statusReason(status, host, true);
}

void say(const QString& text) {
    echo(text);
    log(text);
}

// Reads further result pages off the crawl's thread, as many at a time as the machine has cores;
// each page joins the result as one block, in the order the pages came. The crawl only hands a
// page over, so its next requests never wait for a page to be read.
class PageReaders {
public:
    PageReaders(const SearchRequest& job, HitSink& hits, int readers) : job_(job), hits_(hits) {
        try {
            for (int i = 0; i < readers; ++i)
                threads_.emplace_back([this] { readPages(); });
        } catch (...) {
            close();
            throw;
        }
    }
    ~PageReaders() { close(); }
    PageReaders(const PageReaders&) = delete;
    PageReaders& operator=(const PageReaders&) = delete;

    void read(QByteArray body, QString url) {
        const std::lock_guard guard(lock_);
        pages_.push_back({std::move(body), std::move(url), handedOver_++});
        changed_.notify_one();
    }

    // Waits until every page handed over has been read.
    void close() {
        {
            const std::lock_guard guard(lock_);
            closed_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
    }

private:
    struct Page {
        QByteArray body;
        QString url;
        std::size_t turn = 0;  // the how-manieth page handed over
    };

    void readPages() {
        for (;;) {
            Page page;
            {
                std::unique_lock guard(lock_);
                changed_.wait(guard, [this] { return !pages_.empty() || closed_; });
                if (pages_.empty())
                    return;
                page = std::move(pages_.front());
                pages_.pop_front();
            }
            // Read side by side, joined in the order the pages came: a page that took longer to
            // read than the one after it still comes first.
            HitList block;
            std::mutex blockLock;
            HitSink blockHits(block, blockLock);
            try {
                readResultPage(job_, page.body, page.url, blockHits);
            } catch (const std::exception& error) {
                echo(QString::fromUtf8(error.what()));
                log(error);
            }
            std::unique_lock guard(lock_);
            joined_.wait(guard, [&] { return nextToJoin_ == page.turn; });
            hits_.add(block);
            ++nextToJoin_;
            joined_.notify_all();
        }
    }

    const SearchRequest& job_;
    HitSink& hits_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::condition_variable joined_;
    std::deque<Page> pages_;
    std::size_t handedOver_ = 0;
    std::size_t nextToJoin_ = 0;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

// Pages 2 to `lastPage`, kPageWorkers at a time in increasing order, each read as soon as it has
// come.
void readFurtherPages(const SearchRequest& job, HitSink& hits, const SearchRule& rule,
                      const QString& pair, int lastPage, Clock::time_point searchEnd,
                      SearchPace& pace) {
    if (lastPage < 2)
        return;
    const int readers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1,
                                   std::min(lastPage - 1, kPageWorkers));
    PageReaders reading(job, hits, readers);
    std::vector<Request> requests;
    for (int page = 2; page <= lastPage; ++page) {
        Request request =
            pageRequest(job, fillTemplate(rule.re_url, pair, page), kPageTimeout, searchEnd);
        request.callback = [&reading, page, searchEnd](const Response& response, SpiderOutput&) {
            if (const std::optional<QString> limited =
                    rateLimit(response.status(), response.header(QByteArrayLiteral("Retry-After")),
                              hostOfUrl(response.url()), searchEnd)) {
                say(QStringLiteral("搜索结果第%1页未读取：%2").arg(page).arg(*limited));
                return;
            }
            reading.read(response.body(), response.url());
        };
        request.on_failure = [](const QString&, FailureKind kind) {
            if (neverConnected(kind))
                echo(QStringLiteral("线程连接超时"));
        };
        requests.push_back(std::move(request));
    }
    if (crawlUntil(std::move(requests), searchEnd, pace))
        say(QStringLiteral("搜索超过%1秒,其余的结果页已放弃").arg(kSearchBudget.count()));
    reading.close();
}

}  // namespace

QMap<QString, QString> searchHeaders() {
    return {{QStringLiteral("User-Agent"), QString::fromUtf8(kSearchUserAgent)}};
}

void HitSink::add(const HitList& block) {
    const std::lock_guard guard(lock_);
    hits_.append(block);
}

void HitSink::addNew(const HitList& block) {
    const std::lock_guard guard(lock_);
    for (const Hit& hit : block) {
        const bool listed = std::any_of(hits_.cbegin(), hits_.cend(), [&hit](const Hit& known) {
            return known.value(1) == hit.value(1);
        });
        if (!listed)
            hits_.append(hit);
    }
}

bool HitSink::empty() const {
    const std::lock_guard guard(lock_);
    return hits_.isEmpty();
}

void HitSink::clear() {
    const std::lock_guard guard(lock_);
    hits_.clear();
}

namespace {

// `pace` and `searchEnd` are the site's across both scripts' searches: the second keeps the gap
// after the first, and both together end within the one search's time.
std::optional<SearchFailure> searchKeyword(const SearchRequest& request, HitSink& hits,
                                           SearchPace& pace, Clock::time_point searchEnd) {
    hits.clear();
    const QString& keyword = request.keyword;

    // Every way out tells why, so that the job still posts exactly one result: without it the
    // window would keep its loading mask up for good.
    const auto fail = [](const QString& error, const QString& boxText,
                         const QString& reason = QString()) {
        echo(error);
        log(error);
        return SearchFailure{reason.isEmpty() ? error : reason, boxText};
    };

    try {
        const SearchRule* rule = siteRule(request);
        if (rule == nullptr)
            return fail(QStringLiteral("未知的小说网站：%1").arg(request.site),
                        QStringLiteral("不支持该小说网站,无法搜索"));

        const QString charset = rule->isByte ? QStringLiteral("gbk") : QStringLiteral("utf-8");
        const std::optional<QByteArray> keywordBytes = encodeText(keyword, charset);
        if (!keywordBytes)
            return fail(
                QStringLiteral("书名含有%1无法表示的字符：%2").arg(charset.toUpper(), keyword),
                QStringLiteral("书名中含有该网站不支持的字符,请修改后重试"));
        const QString pair = QString::fromLatin1(formPair(rule->re_field.toUtf8(), *keywordBytes));

        const bool isGet = rule->re_method == QLatin1String("get");
        Request first =
            pageRequest(request, isGet ? fillTemplate(rule->re_url, pair, 1) : rule->re_url,
                        kFirstRequestTimeout, searchEnd);
        const QString firstUrl = first.url;
        if (!isGet) {
            first.method = QByteArrayLiteral("POST");
            first.body = pair.toLatin1();
        }
        Answer answer;
        answerInto(first, answer);
        std::vector<Request> firstOnly;
        firstOnly.push_back(std::move(first));
        if (crawlUntil(std::move(firstOnly), searchEnd, pace) && !answer.came &&
            answer.error.isEmpty()) {
            answer.error = QStringLiteral("搜索超过%1秒仍未完成").arg(kSearchBudget.count());
            answer.failure = FailureKind::TimedOut;
        }
        const QString host = hostOfUrl(firstUrl);
        if (!answer.came) {
            const bool connection = connectionFailed(answer.failure);
            const QString reason = failureReason(answer.failure, answer.error, host);
            // The engine's own words (libcurl's) stay in the log; the user reads the reason.
            const QString detail =
                QStringLiteral("搜索请求失败：%1（%2）").arg(firstUrl, answer.error);
            log(detail);
            if (connection && isGet) {
                echo(QStringLiteral("连接超时"));
                return SearchFailure{reason,
                                     boxWithReason(QStringLiteral("请求超时,请重试"), reason)};
            }
            echo(detail);
            return SearchFailure{reason,
                                 boxWithReason(connection ? QStringLiteral("请求超时,请重试")
                                                          : QStringLiteral("搜索请求失败,请重试"),
                                               reason)};
        }
        if (const std::optional<QString> limited =
                rateLimit(answer.status, answer.retryAfter, host, searchEnd))
            return fail(*limited, boxWithReason(QStringLiteral("网站限流,请稍后重试"), *limited));

        const HtmlDocument firstPage =
            HtmlDocument::parse(decodeText(answer.body, rule->html_coding));
        // An error page the rules find nothing on is the site failing, not a search that found
        // nothing; one that does list hits (a site that answers its results with a wrong
        // status) is read like any result page.
        const auto statusFailure = [&] {
            const QString reason = statusReason(answer.status, host);
            return fail(QStringLiteral("搜索请求失败：%1（%2）").arg(firstUrl, reason),
                        boxWithReason(QStringLiteral("搜索请求失败,请重试"), reason), reason);
        };
        if (firstPage.isEmpty()) {
            if (answer.status >= 400)
                return statusFailure();
            return fail(QStringLiteral("搜索结果页面为空：%1").arg(firstUrl),
                        QStringLiteral("网站返回了空白页面,请重试"));
        }
        readResultPage(request, answer.body, answer.url.isEmpty() ? firstUrl : answer.url, hits);
        if (answer.status >= 400 && hits.empty())
            return statusFailure();

        if (!rule->isPaging.empty()) {
            const std::optional<QString> lastPageLink =
                firstPage.xpathFirst(rule->isPaging.page_xpath);
            if (!lastPageLink) {
                echo(QStringLiteral("暂无搜索结果"));
            } else {
                const QRegularExpression pageNumber(rule->isPaging.code_reg,
                                                    QRegularExpression::UseUnicodePropertiesOption);
                const QRegularExpressionMatch match = pageNumber.match(*lastPageLink);
                if (match.hasMatch()) {
                    const std::optional<int> lastPage = pagesToRead(match.captured(1));
                    if (!lastPage)
                        return fail(QStringLiteral("无法读取搜索结果页数：%1")
                                        .arg(withoutControlCharacters(*lastPageLink)),
                                    QStringLiteral("无法读取搜索结果页数,请重试"));
                    readFurtherPages(request, hits, *rule, pair, *lastPage, searchEnd, pace);
                }
            }
        }
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()), QStringLiteral("搜索出错,请重试"));
    }
    return std::nullopt;
}

}  // namespace

std::optional<SearchFailure> searchSite(const SearchRequest& request, HitSink& hits) {
    SearchPace pace(request);
    const Clock::time_point searchEnd = Clock::now() + kSearchBudget;
    std::optional<SearchFailure> failure = searchKeyword(request, hits, pace, searchEnd);
    if (failure || !request.alsoOtherScript)
        return failure;
    QString problem;
    const std::optional<QString> other = inOtherScript(request.keyword, &problem);
    if (!other) {
        if (!problem.isEmpty())
            log(QStringLiteral("无法按另一种字体搜索：%1").arg(problem));
        return failure;
    }
    say(QStringLiteral("也按另一种字体搜索：%1").arg(*other));
    SearchRequest again = request;
    again.keyword = *other;
    HitList found;
    std::mutex lock;
    HitSink more(found, lock);
    if (const std::optional<SearchFailure> otherFailure =
            searchKeyword(again, more, pace, searchEnd))
        log(QStringLiteral("按另一种字体搜索失败：%1").arg(otherFailure->reason));
    else
        hits.addNew(found);
    return failure;
}

void fetchResultPage(const SearchRequest& job, const QString& pageUrl, HitSink& hits) {
    const Clock::time_point searchEnd = Clock::now() + kSearchBudget;
    Request request = pageRequest(job, pageUrl, kPageTimeout, searchEnd);
    Answer answer;
    answerInto(request, answer);
    std::vector<Request> requests;
    requests.push_back(std::move(request));
    SearchPace pace(job);
    crawlUntil(std::move(requests), searchEnd, pace);
    if (answer.came)
        readResultPage(job, answer.body, answer.url.isEmpty() ? pageUrl : answer.url, hits);
    else if (neverConnected(answer.failure))
        echo(QStringLiteral("线程连接超时"));
}

void readResultPage(const SearchRequest& job, const QByteArray& firstAnswer, const QString& pageUrl,
                    HitSink& hits) {
    const SearchRule* rule = siteRule(job);
    if (rule == nullptr)
        return;
    const HtmlDocument page = HtmlDocument::parse(decodeText(firstAnswer, rule->html_coding));
    if (page.isEmpty())
        return;

    HitList block;
    try {
        block = readHits(page, *rule, pageUrl);
    } catch (const std::exception& error) {
        echo(QString::fromUtf8(error.what()));
        log(error);
        return;
    }
    hits.add(block);
}

}  // namespace tomeloom::jobs
