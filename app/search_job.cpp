// The search job: one search request in, exactly one search result out.
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/main_run.h"
#include "common/log.h"
#include "platform/message_box.h"
#include "web/form_encoding.h"
#include "web/html_document.h"
#include "web/http_client.h"
#include "web/text_codec.h"

namespace tomeloom {
namespace {

constexpr std::chrono::seconds kFirstRequestTimeout{10};
constexpr std::chrono::seconds kPageTimeout{5};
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
            throw std::runtime_error(
                QStringLiteral("正则表达式 %1 不匹配：%2").arg(pattern, value).toStdString());
        }
        value = match.captured(1);
    }
}

// The hits of one result page, paired by position and cut to the shortest list. Throws on an
// expression that cannot be evaluated or a value that a cleaning expression does not match.
HitList readHits(const HtmlDocument& page, const SearchRule& rule) {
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
    if (!rule.base_url.isEmpty()) {
        for (QString& url : urls)
            url = rule.base_url + url + rule.other_str;
    }

    const qsizetype count =
        std::min({names.size(), urls.size(), authors.size(), latest.size(), updated.size()});
    HitList hits;
    hits.reserve(count);
    for (qsizetype k = 0; k < count; ++k)
        hits << Hit{names[k], urls[k], authors[k], latest[k], updated[k]};
    return hits;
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

}  // namespace

void MainRun::search(const JobMessage& request) {
    const QString keyword = textField(request, "keyword");
    novel_source = textField(request, "novel_source");
    search_result.clear();

    // Every way out below posts exactly one result: without it the window would keep its
    // loading mask up for good.
    const auto fail = [this](const QString& error, const QString& boxText) {
        echo(error);
        log(error);
        showBox(boxText, platform::MessageBoxIcon::Warning);
        result_quequ.put(encodeMessage(makeFailedSearchResult()));
    };

    try {
        const SearchRule* rule = siteRule(*this);
        if (rule == nullptr) {
            fail(QStringLiteral("未知的小说网站：%1").arg(novel_source),
                 QStringLiteral("不支持该小说网站,无法搜索"));
            return;
        }

        const QString charset = rule->isByte ? QStringLiteral("gbk") : QStringLiteral("utf-8");
        const std::optional<QByteArray> keywordBytes = encodeText(keyword, charset);
        if (!keywordBytes) {
            fail(QStringLiteral("书名含有%1无法表示的字符：%2").arg(charset.toUpper(), keyword),
                 QStringLiteral("书名中含有该网站不支持的字符,请修改后重试"));
            return;
        }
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
            showBox(QStringLiteral("请求超时,请重试"), platform::MessageBoxIcon::Warning);
            result_quequ.put(encodeMessage(makeFailedSearchResult()));
            return;
        }
        if (!answer.ok()) {
            fail(QStringLiteral("搜索请求失败：%1（%2）").arg(first.url, answer.error),
                 answer.connectionFailed() ? QStringLiteral("请求超时,请重试")
                                           : QStringLiteral("搜索请求失败,请重试"));
            return;
        }

        const HtmlDocument firstPage =
            HtmlDocument::parse(decodeText(answer.body, rule->html_coding));
        if (firstPage.isEmpty()) {
            fail(QStringLiteral("搜索结果页面为空：%1").arg(first.url),
                 QStringLiteral("网站返回了空白页面,请重试"));
            return;
        }
        par_page(answer.body);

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
                    bool isNumber = false;
                    const int lastPage = match.captured(1).toInt(&isNumber);
                    if (!isNumber) {
                        fail(QStringLiteral("无法读取搜索结果页数：%1").arg(*lastPageLink),
                             QStringLiteral("无法读取搜索结果页数,请重试"));
                        return;
                    }
                    for (int page = 2; page <= lastPage; ++page) {
                        const QString url = fillTemplate(rule->re_url, pair, page);
                        pageThreads.emplace_back([this, url] {
                            try {
                                par_page(url);
                            } catch (const std::exception& error) {
                                echo(QString::fromUtf8(error.what()));
                                log(error);
                            }
                        });
                    }
                }
            }
        }
        for (std::thread& thread : pageThreads)
            thread.join();
    } catch (const std::exception& error) {
        fail(QString::fromUtf8(error.what()), QStringLiteral("搜索出错,请重试"));
        return;
    }

    if (search_result.isEmpty())
        showBox(QStringLiteral("未搜索到结果"), platform::MessageBoxIcon::Information);
    result_quequ.put(encodeMessage(makeSearchResult(search_result)));
}

void MainRun::par_page(const QString& pageUrl) {
    HttpRequest request;
    request.url = pageUrl;
    request.headers = header;
    request.timeout = kPageTimeout;
    const HttpResponse answer = httpFetch(request);
    if (answer.failure == HttpFailure::CouldNotConnect || answer.failure == HttpFailure::BrokeOff) {
        echo(QStringLiteral("线程连接超时"));
        return;
    }
    if (!answer.ok())
        return;
    par_page(answer.body);
}

void MainRun::par_page(const QByteArray& firstAnswer) {
    const SearchRule* rule = siteRule(*this);
    if (rule == nullptr)
        return;
    const HtmlDocument page = HtmlDocument::parse(decodeText(firstAnswer, rule->html_coding));
    if (page.isEmpty())
        return;

    HitList block;
    try {
        block = readHits(page, *rule);
    } catch (const std::exception& error) {
        echo(QString::fromUtf8(error.what()));
        log(error);
        return;
    }
    std::lock_guard lock(search_result_lock_);
    search_result.append(block);
}

}  // namespace tomeloom
