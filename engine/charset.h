#pragma once
// Turning the bytes of a page into text: the charset of the Content-Type header, else a
// byte-order mark, else the page's own <meta> declaration, else UTF-8 with replacement
// characters. Pages that declare gb2312 or gbk routinely hold characters outside those sets, so
// both decode as GB18030, their superset.
#include <QByteArray>
#include <QString>

namespace tomeloom {

// The charset parameter of a Content-Type value, lower case; empty when there is none.
QByteArray charsetOfContentType(const QByteArray& contentType);
// The charset a page declares in a <meta> element near its start; empty when there is none.
QByteArray charsetOfMeta(const QByteArray& body);

QString decodePage(const QByteArray& body, const QByteArray& contentType);

}  // namespace tomeloom
