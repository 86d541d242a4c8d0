#pragma once
// Turning the bytes of a page into text: the charset of the Content-Type header, else a
// byte-order mark, else the page's own declaration, else UTF-8 with replacement characters.
// Pages that declare gb2312 or gbk routinely hold characters outside those sets, so both decode
// as GB18030, their superset.
//
// A declaration can be wrong. When the declared charset yields text that is mostly broken
// (replacement characters, NULs, lone surrogates) or that kept none of the page's markup, the
// next candidate is tried: the page's own declaration, then UTF-8, then GB18030. The first that
// reads well is taken; when none does, the declared one stands.
#include <QByteArray>
#include <QString>
#include <optional>

namespace tomeloom {

// The charset parameter of a Content-Type value, lower case; empty when there is none.
QByteArray charsetOfContentType(const QByteArray& contentType);
// The charset a page declares in itself, lower case: a <meta> element in its head (up to
// "</head>", at most the first 64 KB), else the encoding of an XML declaration at its start;
// empty when there is none.
QByteArray charsetOfMeta(const QByteArray& body);

struct DecodedPage {
    QString text;
    // The charset the text was read in, and the one declared (or assumed) first; they differ
    // only when the first one gave no readable text.
    QByteArray charset;
    QByteArray declared;
    bool fellBack() const { return charset != declared; }
};

DecodedPage decodePageChecked(const QByteArray& body, const QByteArray& contentType);

// The charset decodePageChecked reads `body` in (as both its `charset` and `declared`), when that
// is UTF-8 and the text is exactly the bytes: they are well-formed UTF-8 without a byte-order
// mark, and UTF-8 is the first candidate and reads well. Nothing otherwise. Tells without
// decoding the page, so that it can be parsed from its bytes.
std::optional<QByteArray> utf8PageCharset(const QByteArray& body, const QByteArray& contentType);
QString decodePage(const QByteArray& body, const QByteArray& contentType);

}  // namespace tomeloom
