#pragma once
// Turning the links a page holds into addresses to fetch.
//
// The sites' rules build an address by gluing a prefix (a site's origin, or a book's index
// address) in front of a link, and that glue is what their pages are written for. It goes wrong
// only where the link does not continue the prefix: a link with a scheme of its own, or a
// relative link glued straight onto a bare origin ("https://host" + "12.html" makes the host
// "host12.html"). linkAddress keeps the glue wherever it was right and resolves the link against
// the page it came from, as a browser would, everywhere else.
#include <QString>
#include <QStringView>

namespace tomeloom {

// What a browser reads from an href: leading and trailing spaces and control characters dropped,
// tabs and line breaks inside removed.
QString cleanHref(const QString& href);

// True when the reference starts with a scheme ("http:", "javascript:").
bool hasScheme(QStringView reference);

// The reference resolved against an absolute base address (RFC 3986, section 5.2). A base that is
// not absolute leaves the reference as it is.
QString resolveUrl(const QString& base, const QString& reference);

// The address of `link`, found on the page at `pageUrl`, by a rule that joins prefix, link and
// suffix as plain text. The link is cleaned first. A link with a scheme is taken as it is; a
// link starting with "/" is joined; any other link is joined where the prefix already reaches
// into a path (or query) of an address and resolved against `pageUrl` otherwise, the suffix
// still following it. An empty prefix means the rule joins nothing: the link is resolved
// against the page and no suffix is added.
QString linkAddress(const QString& prefix, const QString& link, const QString& suffix,
                    const QString& pageUrl);

// The host of an absolute address, lower case, without port or brackets; empty when there is
// none.
QString hostOfUrl(const QString& url);

// True for the host itself and for every host under it ("a.b.example.org" lies in
// "example.org").
bool hostLiesIn(const QString& host, const QString& domain);

}  // namespace tomeloom
