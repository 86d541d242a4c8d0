/*
 * Turns a failed request into one Chinese sentence for the user. The failure kind picks the
 * sentence where it says enough by itself; otherwise the engine's text is read, first for an HTTP
 * status, then for Chinese that can be shown as it stands, and a general sentence is the last
 * resort. The functions hold no state between calls, but the writer and the reader of the status
 * text depend on the same wording.
 */
#include "engine/failure_reason.h"

#include <QRegularExpression>

namespace tomeloom {
namespace {

QString meaningOf(int status) {
    switch (status) {
        case 400:
            return QStringLiteral("请求无效");
        case 401:
            return QStringLiteral("需要登录");
        case 403:
            return QStringLiteral("禁止访问");
        case 404:
            return QStringLiteral("页面不存在");
        case 410:
            return QStringLiteral("页面已删除");
        case 429:
            return QStringLiteral("请求过多");
        case 500:
            return QStringLiteral("网站内部出错");
        case 502:
            return QStringLiteral("网关出错");
        case 503:
            return QStringLiteral("服务暂时不可用");
        case 504:
            return QStringLiteral("网关超时");
        default:
            break;
    }
    // Codes without wording of their own fall back to their class: 507 gives 网站出错, 418 gives
    // 请求被拒绝. What is left for the last line lies below 300 or from 600 up.
    if (status >= 500 && status < 600)
        return QStringLiteral("网站出错");
    if (status >= 400 && status < 500)
        return QStringLiteral("请求被拒绝");
    if (status >= 300 && status < 400)
        return QStringLiteral("转向未完成");
    return QStringLiteral("非正常应答");
}

// A reason the spider or the search gave in the user's own language is shown as it is; the
// engine's English is not.
bool isChinese(const QString& text) {
    // One ideograph is enough, so a Chinese sentence with a Latin name in it passes. Empty text
    // fails and ends in the general sentence.
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

// "网站 host": the site by the name its address gives, or just "网站" when there is none.
QString site(const QString& host) {
    return host.isEmpty() ? QStringLiteral("网站") : QStringLiteral("网站 ") + host;
}

// The same with a space before the Chinese that follows a Latin name.
QString siteThen(const QString& host) {
    // Without a host the phrase already ends in Chinese, so no space is added.
    return host.isEmpty() ? site(host) : site(host) + QLatin1Char(' ');
}

}  // namespace

QString statusFailureText(int status) {
    return QStringLiteral("HTTP status %1").arg(status);
}

std::optional<int> statusOfFailureText(const QString& text) {
    // Must keep step with statusFailureText. Text may follow the number, but a fourth digit fails
    // the match, so "HTTP status 5030" yields nothing rather than 503.
    static const QRegularExpression pattern(QStringLiteral("^HTTP status (\\d{3})\\b"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

QString httpStatusMeaning(int status) {
    return QStringLiteral("HTTP %1（%2）").arg(status).arg(meaningOf(status));
}

QString statusReason(int status, const QString& host, bool throttled) {
    const QString answered = siteThen(host) + QStringLiteral("返回 ") + httpStatusMeaning(status);
    // 429 counts as throttling whatever the caller passes; failureReason passes no flag, so a 503
    // arriving through it gets no such prefix.
    if (status == 429 || throttled)
        return QStringLiteral("网站限流：") + answered;
    return answered;
}

QString failureReason(FailureKind kind, const QString& engineText, const QString& host) {
    switch (kind) {
        case FailureKind::Refused:
            return QStringLiteral("出于安全考虑未访问%1（内网地址，或由 https 转向 http）")
                .arg(site(host));
        case FailureKind::CouldNotConnect:
            // The host ends this sentence, hence site() and not siteThen(), which would leave a
            // trailing space.
            return QStringLiteral("无法连接%1").arg(site(host));
        case FailureKind::Unresolved:
            return QStringLiteral("找不到%1（域名无法解析）").arg(site(host));
        case FailureKind::NoAnswer:
            return QStringLiteral("%1没有应答（连接超时）").arg(siteThen(host));
        case FailureKind::TimedOut:
            return QStringLiteral("%1没有应答（等待数据超时）").arg(siteThen(host));
        case FailureKind::BrokeOff:
            return QStringLiteral("与%1的连接中断").arg(siteThen(host));
        case FailureKind::Status:
        case FailureKind::Other:
            break;
    }
    if (const std::optional<int> status = statusOfFailureText(engineText))
        return statusReason(*status, host);
    if (isChinese(engineText))
        return engineText;
    return QStringLiteral("请求%1失败").arg(siteThen(host));
}

}  // namespace tomeloom
