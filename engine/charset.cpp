#include "charset.h"

#include <QRegularExpression>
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
    static const QRegularExpression meta(
        QStringLiteral("<meta[^>]*?charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_.:-]+)"),
        QRegularExpression::CaseInsensitiveOption);
    const QString head = QString::fromLatin1(body.left(kMetaScanBytes));
    const QRegularExpressionMatch match = meta.match(head);
    if (!match.hasMatch())
        return {};
    return match.captured(1).toLatin1().toLower();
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
