/*
 * Tells a throttle or challenge page by the markers it contains. The length of the chapter text is
 * tested first, so a long chapter costs no search; an empty text sends the search to the whole
 * page, and a short one to the text and then the title.
 */
#include "crawler/throttle_markers.h"

namespace tomeloom {

const QStringList& ThrottleMarkers::common() {
    static const QStringList markers = {
        QStringLiteral("访问太频繁"),
        QStringLiteral("请稍后再试"),
        QStringLiteral("请求过于频繁"),
        QStringLiteral("Too Many Requests"),
        QStringLiteral("Just a moment..."),
        QStringLiteral("cf-chl"),
        QStringLiteral("Checking your browser"),
    };
    return markers;
}

ThrottleMarkers::ThrottleMarkers(const QStringList& extra) : markers_(common()) {
    // Blank markers are left out because an empty string is contained in any text and would match
    // it.
    for (const QString& marker : extra)
        if (!marker.trimmed().isEmpty() && !markers_.contains(marker))
            markers_ << marker;
}

bool ThrottleMarkers::anyIn(const QString& text) const {
    // Letter case varies between a site's pages ("Too many requests"); Chinese has none.
    for (const QString& marker : markers_)
        if (text.contains(marker, Qt::CaseInsensitive))
            return true;
    return false;
}

bool ThrottleMarkers::isThrottlePage(const Response& page, const QString& text) const {
    if (text.size() > kShortText)
        return false;
    if (text.trimmed().isEmpty())
        return anyIn(page.text());
    if (anyIn(text))
        return true;
    const std::optional<QString> title = page.xpathFirst(QStringLiteral("//title"));
    return title && anyIn(*title);
}

}  // namespace tomeloom
