#include "charset.h"

#include <QTextCodec>

namespace tomeloom {
namespace {

// How far into a page its <meta> declaration is looked for.
constexpr int kMetaScanBytes = 4096;

QTextCodec* codecFor(QByteArray name) {
    name = name.trimmed().toLower();
    if (name.isEmpty())
        return nullptr;
    if (name == "gb2312" || name == "gbk" || name == "x-gbk" || name == "gb_2312-80" ||
        name == "cp936")
        return QTextCodec::codecForName("GB18030");
    return QTextCodec::codecForName(name);
}

QString withoutByteOrderMark(QString text) {
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

}  // namespace

QByteArray charsetOfContentType(const QByteArray& contentType) {
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray param = part.trimmed();
        if (!param.toLower().startsWith("charset="))
            continue;
        QByteArray value = param.mid(8).trimmed();
        if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')))
            value = value.mid(1, value.size() - 2);
        return value.trimmed().toLower();
    }
    return {};
}

QByteArray charsetOfMeta(const QByteArray& body) {
    // Covers both <meta charset="x"> and <meta http-equiv="Content-Type" content="...charset=x">.
    // A plain byte scan: this runs on every page that does not declare its charset in the header.
    const QByteArray head = body.left(kMetaScanBytes).toLower();
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const auto isNameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == ':';
    };
    for (int from = head.indexOf("<meta"); from >= 0; from = head.indexOf("<meta", from + 5)) {
        int end = head.indexOf('>', from);
        if (end < 0)
            end = head.size();
        for (int at = head.indexOf("charset", from); at >= 0 && at < end;
             at = head.indexOf("charset", at + 7)) {
            int i = at + 7;
            while (i < end && isSpace(head.at(i)))
                ++i;
            if (i >= end || head.at(i) != '=')
                continue;
            ++i;
            while (i < end && (isSpace(head.at(i)) || head.at(i) == '"' || head.at(i) == '\''))
                ++i;
            const int start = i;
            while (i < end && isNameChar(head.at(i)))
                ++i;
            if (i > start)
                return head.mid(start, i - start);
        }
    }
    return {};
}

QString decodePage(const QByteArray& body, const QByteArray& contentType) {
    if (QTextCodec* codec = codecFor(charsetOfContentType(contentType)))
        return withoutByteOrderMark(codec->toUnicode(body));
    if (body.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(body.mid(3));
    if (body.startsWith("\xFF\xFE") || body.startsWith("\xFE\xFF"))
        return withoutByteOrderMark(QTextCodec::codecForUtfText(body)->toUnicode(body));
    if (QTextCodec* codec = codecFor(charsetOfMeta(body)))
        return withoutByteOrderMark(codec->toUnicode(body));
    return withoutByteOrderMark(QString::fromUtf8(body));
}

}  // namespace tomeloom
