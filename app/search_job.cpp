// The search job: one search request in, exactly one search result out.
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/main_run.h"
#include "common/log.h"
#include "common/site_search.h"
#include "platform/message_box.h"
#include "web/form_encoding.h"
#include "web/html_document.h"
#include "web/http_client.h"
#include "web/text_codec.h"
#include "web/url_resolution.h"

namespace tomeloom {
namespace {

constexpr std::chrono::seconds kFirstRequestTimeout{10};
constexpr std::chrono::seconds kPageTimeout{5};
// Further pages load this many at a time, like a crawl's requests to one host.
constexpr int kPageWorkers = 8;
// A result page may claim any number of pages; no search needs more than these to be read.
constexpr int kMaxResultPages = 200;
const QString kPlaceholder = QStringLiteral("--");

const SearchRule* siteRule(const MainRun& job) {
    const SearchRuleTable& table = job.searchRules != nullptr ? *job.searchRules : novel_source();
    return table.find(job.novel_source);
}

void showBox(const QString& text, platform::MessageBoxIcon icon) {
    platform::showMessageBox(toUtf8(text), toUtf8(QStringLiteral("信息")), icon);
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

// Threads still running when the search gives up must be joined before they are destroyed.
struct JoinAll {
    std::vector<std::thread>& threads;
    ~JoinAll() {
        for (std::thread& thread : threads)
            if (thread.joinable())
                thread.join();
    }
};

// A further result page as it came: its bytes and the address they came from.
struct LoadedPage {
    QByteArray body;
    QString url;
};

// Fetches a further result page; nothing when it did not come (saying so when the connection
// failed).
std::optional<LoadedPage> loadPage(const MainRun& job, const QString& pageUrl) {
    HttpRequest request;
    request.url = pageUrl;
    request.headers = job.header;
    request.timeout = kPageTimeout;
    HttpResponse answer = httpFetch(request);
    if (answer.failure == HttpFailure::CouldNotConnect || answer.failure == HttpFailure::BrokeOff) {
        echo(QStringLiteral("线程连接超时"));
        return std::nullopt;
    }
    if (!answer.ok())
        return std::nullopt;
    return LoadedPage{std::move(answer.body),
                      answer.finalUrl.isEmpty() ? pageUrl : std::move(answer.finalUrl)};
}

// Pages 2 to `lastPage`: kPageWorkers threads fetch them, handed out in increasing order, and
// hand each page on as soon as it has come, so that a fetcher's next request never waits for a
// page to be read. As many readers as the machine has cores read the pages in the order they
// came; each block joins the result when its page has been read.
void readFurtherPages(MainRun& job, std::vector<std::thread>& threads, const SearchRule& rule,
                      const QString& pair, int lastPage) {
    struct Loaded {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<LoadedPage> pages;
        int fetchersLeft = 0;
    };
    const int fetchers = std::clamp(lastPage - 1, 0, kPageWorkers);
    if (fetchers == 0)
        return;
    auto loaded = std::make_shared<Loaded>();
    auto nextPage = std::make_shared<std::atomic<int>>(2);
    const auto report = [](const std::exception& error) {
        echo(QString::fromUtf8(error.what()));
        log(error);
    };
    const auto startFetcher = [&] {
        threads.emplace_back(
            [&job, loaded, nextPage, lastPage, pattern = rule.re_url, pair, report] {
                for (int page = (*nextPage)++; page <= lastPage; page = (*nextPage)++) {
                    try {
                        if (std::optional<LoadedPage> got =
                                loadPage(job, fillTemplate(pattern, pair, page))) {
                            const std::lock_guard guard(loaded->lock);
                            loaded->pages.push_back(std::move(*got));
                            loaded->changed.notify_one();
                        }
                    } catch (const std::exception& error) {
                        report(error);
                    }
                }
                const std::lock_guard guard(loaded->lock);
                --loaded->fetchersLeft;
                loaded->changed.notify_all();
            });
    };
    for (int fetcher = 0; fetcher < fetchers; ++fetcher) {
        // Counted before it starts and taken back when it could not be started: the readers end
        // once every fetcher that runs has ended.
        {
            const std::lock_guard guard(loaded->lock);
            ++loaded->fetchersLeft;
        }
        try {
            startFetcher();
        } catch (...) {
            const std::lock_guard guard(loaded->lock);
            --loaded->fetchersLeft;
            loaded->changed.notify_all();
            throw;
        }
    }
    const int readers =
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, fetchers);
    for (int reader = 0; reader < readers; ++reader) {
        threads.emplace_back([&job, loaded, report] {
            for (;;) {
                LoadedPage page;
                {
                    std::unique_lock guard(loaded->lock);
                    loaded->changed.wait(
                        guard, [&] { return !loaded->pages.empty() || loaded->fetchersLeft == 0; });
                    if (loaded->pages.empty())
                        return;
                    page = std::move(loaded->pages.front());
                    loaded->pages.pop_front();
                }
                try {
                    job.par_page(page.body, page.url);
                } catch (const std::exception& error) {
                    report(error);
                }
            }
        });
    }
}

}  // namespace

std::optional<MainRun::SearchFailure> MainRun::searchSite(const QString& keyword) {
    search_result.clear();

    // Every way out tells why, so that the job still posts exactly one result: without it the
    // window would keep its loading mask up for good.
    const auto fail = [](const QString& error, const QString& boxText) {
        echo(error);
        log(error);
        return SearchFailure{error, boxText};
    };

    try {
        const SearchRule* rule = siteRule(*this);
        if (rule == nullptr)
            return fail(QStringLiteral("未知的小说网站：%1").arg(novel_source),
                        QStringLiteral("不支持该小说网站,无法搜索"));

        const QString charset = rule->isByte ? QStringLiteral("gbk") : QStringLiteral("utf-8");
        const std::optional<QByteArray> keywordBytes = encodeText(keyword, charset);
        if (!keywordBytes)
            return fail(
                QStringLiteral("书名含有%1无法表示的字符：%2").arg(charset.toUpper(), keyword),
                QStringLiteral("书名中含有该网站不支持的字符,请修改后重试"));
        const QString pair = QString::fromLatin1(formPair(rule->re_field.toUtf8(), *keywordBytes));

        HttpRequest first;
        first.headers = header;
        first.timeout = kFirstRequestTimeout;
        const bool isGet = rule->re_method == QLatin1String("get");
        if (isGet) {
            first.url = fillTemplate(rule->re_url, pair, 1);
        } else {
            first.url = rule->re_url;
            first.method = HttpRequest::Method::Post;
            first.formBody = pair.toLatin1();
        }
        const HttpResponse answer = httpFetch(first);
        if (answer.connectionFailed() && isGet) {
            echo(QStringLiteral("连接超时"));
            return SearchFailure{answer.error.isEmpty()
                                     ? QStringLiteral("连接超时")
                                     : QStringLiteral("连接超时（%1）").arg(answer.error),
                                 QStringLiteral("请求超时,请重试")};
        }
        if (!answer.ok())
            return fail(QStringLiteral("搜索请求失败：%1（%2）").arg(first.url, answer.error),
                        answer.connectionFailed() ? QStringLiteral("请求超时,请重试")
                                                  : QStringLiteral("搜索请求失败,请重试"));

        const HtmlDocument firstPage =
            HtmlDocument::parse(decodeText(answer.body, rule->html_coding));
        if (firstPage.isEmpty())
            return fail(QStringLiteral("搜索结果页面为空：%1").arg(first.url),
                        QStringLiteral("网站返回了空白页面,请重试"));
        par_page(answer.body, answer.finalUrl.isEmpty() ? first.url : answer.finalUrl);

        std::vector<std::thread> pageThreads;
        JoinAll joinAll{pageThreads};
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
                    readFurtherPages(*this, pageThreads, *rule, pair, *lastPage);
                }
            }
        }
        for (std::thread& thread : pageThreads)
            thread.join();
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()), QStringLiteral("搜索出错,请重试"));
    }
    return std::nullopt;
}

namespace {

// Says so when the result message could not take every hit.
void reportDropped(int kept, qsizetype found) {
    if (kept >= found)
        return;
    // The window refuses a message over the queues' limit; it gets the first hits instead of
    // none.
    const QString text =
        QStringLiteral("搜索结果过多,只发送前%1条,其余%2条已舍弃").arg(kept).arg(found - kept);
    echo(text);
    log(text);
}

}  // namespace

void MainRun::search(const JobMessage& request) {
    const QString keyword = textField(request, "keyword");
    novel_source = textField(request, "novel_source");
    const std::optional<SearchFailure> failure = searchSite(keyword);

    if (request.contains(kAllSitesMember)) {
        int kept = 0;
        const std::string result = encodeSiteSearchResult(
            allSitesSearchId(request), novel_source, failure ? HitList() : search_result,
            failure ? failure->reason : QString(), &kept);
        if (!failure)
            reportDropped(kept, search_result.size());
        result_quequ.put(result);
        return;
    }

    if (failure) {
        showBox(failure->boxText, platform::MessageBoxIcon::Warning);
        result_quequ.put(encodeMessage(makeFailedSearchResult()));
        return;
    }
    if (search_result.isEmpty())
        showBox(QStringLiteral("未搜索到结果"), platform::MessageBoxIcon::Information);
    int kept = 0;
    const std::string result = encodeSearchResult(search_result, &kept);
    reportDropped(kept, search_result.size());
    result_quequ.put(result);
}

void MainRun::par_page(const QString& pageUrl) {
    if (const std::optional<LoadedPage> page = loadPage(*this, pageUrl))
        par_page(page->body, page->url);
}

void MainRun::par_page(const QByteArray& firstAnswer, const QString& pageUrl) {
    const SearchRule* rule = siteRule(*this);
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
    std::lock_guard lock(search_result_lock_);
    search_result.append(block);
}

}  // namespace tomeloom
