#include "web/url_resolution.h"

#include <QStringList>
#include <QUrl>

namespace tomeloom {
namespace {

bool isAsciiLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// The parts of an address or reference; "defined" tells an empty part from a missing one.
struct Parts {
    // The scheme needs no flag: a recognised one has at least one letter, so empty means missing.
    QString scheme;
    bool hasAuthority = false;
    QString authority;
    QString path;
    bool hasQuery = false;
    QString query;
    bool hasFragment = false;
    QString fragment;
};

// Gives the index of the colon, which is also the scheme's length, or -1. A character not allowed
// in a scheme ends the search, so the colon in "a/b:c" does not count.
qsizetype schemeLength(QStringView text) {
    if (text.isEmpty() || !isAsciiLetter(text.front()))
        return -1;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(':'))
            return i;
        if (!isAsciiLetter(c) && !c.isDigit() && c != QLatin1Char('+') && c != QLatin1Char('-') &&
            c != QLatin1Char('.'))
            return -1;
    }
    return -1;
}

Parts split(const QString& text) {
    Parts parts;
    qsizetype at = 0;
    if (const qsizetype length = schemeLength(text); length > 0) {
        parts.scheme = text.left(length);
        at = length + 1;
    }
    if (text.mid(at, 2) == QLatin1String("//")) {
        at += 2;
        qsizetype end = at;
        while (end < text.size() && text.at(end) != QLatin1Char('/') &&
               text.at(end) != QLatin1Char('?') && text.at(end) != QLatin1Char('#'))
            ++end;
        parts.hasAuthority = true;
        parts.authority = text.mid(at, end - at);
        at = end;
    }
    qsizetype end = at;
    while (end < text.size() && text.at(end) != QLatin1Char('?') &&
           text.at(end) != QLatin1Char('#'))
        ++end;
    parts.path = text.mid(at, end - at);
    at = end;
    if (at < text.size() && text.at(at) == QLatin1Char('?')) {
        // The query runs to the first "#", so a further "?" inside it belongs to the query.
        end = text.indexOf(QLatin1Char('#'), at);
        if (end < 0)
            end = text.size();
        parts.hasQuery = true;
        parts.query = text.mid(at + 1, end - at - 1);
        at = end;
    }
    if (at < text.size() && text.at(at) == QLatin1Char('#')) {
        parts.hasFragment = true;
        parts.fragment = text.mid(at + 1);
    }
    return parts;
}

// The flags preserve empty parts, so "/a?" keeps its question mark when it is split and joined.
QString join(const Parts& parts) {
    QString out;
    if (!parts.scheme.isEmpty())
        out += parts.scheme + QLatin1Char(':');
    if (parts.hasAuthority)
        out += QStringLiteral("//") + parts.authority;
    out += parts.path;
    if (parts.hasQuery)
        out += QLatin1Char('?') + parts.query;
    if (parts.hasFragment)
        out += QLatin1Char('#') + parts.fragment;
    return out;
}

// RFC 3986, 5.2.4.
QString removeDotSegments(const QString& path) {
    QStringList output;
    const QStringList segments = path.split(QLatin1Char('/'));
    const bool absolute = path.startsWith(QLatin1Char('/'));
    // An absolute path splits into an empty first segment, which is skipped here and put back as
    // the leading slash on return. Other empty segments are kept, so "/a//b" stays as it is.
    for (qsizetype i = absolute ? 1 : 0; i < segments.size(); ++i) {
        const QString& segment = segments.at(i);
        const bool last = i + 1 == segments.size();
        // A dot segment in last place leaves an empty segment behind, which keeps the closing
        // slash: "/a/b/.." becomes "/a/", not "/a".
        if (segment == QLatin1String(".")) {
            if (last)
                output << QString();
        } else if (segment == QLatin1String("..")) {
            // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a".
            if (!output.isEmpty())
                output.removeLast();
            if (last)
                output << QString();
        } else {
            output << segment;
        }
    }
    return (absolute ? QStringLiteral("/") : QString()) + output.join(QLatin1Char('/'));
}

bool isDroppedAtEnds(QChar c) {
    return c.unicode() <= 0x20;
}
bool isDroppedInside(QChar c) {
    return c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// True when the prefix ends inside the path, query or fragment of an absolute address, so that
// whatever is glued to it cannot change its host.
bool reachesPastHost(const QString& prefix) {
    const Parts parts = split(prefix);
    if (parts.scheme.isEmpty() || !parts.hasAuthority)
        return false;
    return !parts.path.isEmpty() || parts.hasQuery || parts.hasFragment;
}

}  // namespace

QString cleanHref(const QString& href) {
    qsizetype begin = 0;
    qsizetype end = href.size();
    // The ends are trimmed before the inside is filtered, and spaces inside survive.
    while (begin < end && isDroppedAtEnds(href.at(begin)))
        ++begin;
    while (end > begin && isDroppedAtEnds(href.at(end - 1)))
        --end;
    QString out;
    out.reserve(end - begin);
    for (qsizetype i = begin; i < end; ++i)
        if (!isDroppedInside(href.at(i)))
            out += href.at(i);
    return out;
}

bool hasScheme(QStringView reference) {
    return schemeLength(reference) > 0;
}

QString resolveUrl(const QString& base, const QString& reference) {
    const Parts b = split(base);
    if (b.scheme.isEmpty())
        return reference;
    const Parts r = split(reference);
    Parts t;
    // A reference with its own scheme takes nothing from the base.
    if (!r.scheme.isEmpty()) {
        t = r;
        t.path = removeDotSegments(r.path);
    } else {
        t.scheme = b.scheme;
        // A reference such as "//cdn/x" borrows only the base's scheme.
        if (r.hasAuthority) {
            t.hasAuthority = true;
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        } else {
            t.hasAuthority = b.hasAuthority;
            t.authority = b.authority;
            // With no path the base's path stays, and its query too unless the reference has one:
            // on "/a?p=1", "?p=2" gives "/a?p=2" and an empty reference gives "/a?p=1".
            if (r.path.isEmpty()) {
                t.path = b.path;
                t.hasQuery = r.hasQuery || b.hasQuery;
                t.query = r.hasQuery ? r.query : b.query;
            } else {
                if (r.path.startsWith(QLatin1Char('/'))) {
                    t.path = removeDotSegments(r.path);
                } else if (b.hasAuthority && b.path.isEmpty()) {
                    // The slash is needed because a base that is a bare host would otherwise run
                    // into the path.
                    t.path = removeDotSegments(QLatin1Char('/') + r.path);
                } else {
                    // The base's last segment is replaced: "/book/5/index.html" with "6.html"
                    // gives "/book/5/6.html". Without a slash the index is -1 and nothing of the
                    // base's path is kept.
                    const qsizetype slash = b.path.lastIndexOf(QLatin1Char('/'));
                    t.path = removeDotSegments(b.path.left(slash + 1) + r.path);
                }
                t.hasQuery = r.hasQuery;
                t.query = r.query;
            }
        }
    }
    // The fragment comes from the reference alone; the base's is never carried over.
    t.hasFragment = r.hasFragment;
    t.fragment = r.fragment;
    return join(t);
}

QString linkAddress(const QString& prefix, const QString& link, const QString& suffix,
                    const QString& pageUrl) {
    const QString href = cleanHref(link);
    // Such a link gets neither prefix nor suffix, and its dot segments are left alone.
    if (hasScheme(href))
        return href;
    if (prefix.isEmpty())
        return resolveUrl(pageUrl, href);
    if (href.startsWith(QLatin1Char('/')) || reachesPastHost(prefix))
        return prefix + href + suffix;
    // With no page to resolve against, the glue is all there is.
    if (split(pageUrl).scheme.isEmpty())
        return prefix + href + suffix;
    return resolveUrl(pageUrl, href) + suffix;
}

QString hostOfUrl(const QString& url) {
    return QUrl(url, QUrl::TolerantMode).host().toLower();
}

bool hostLiesIn(const QString& host, const QString& domain) {
    // Without this test two empty strings would count as a match.
    if (host.isEmpty() || domain.isEmpty())
        return false;
    // Only the domain is lowered here, so the host must already be lower case, as hostOfUrl
    // returns it.
    const QString d = domain.toLower();
    // The added dot keeps the match on a label boundary: "myexample.org" does not lie in
    // "example.org".
    return host == d || host.endsWith(QLatin1Char('.') + d);
}

}  // namespace tomeloom
