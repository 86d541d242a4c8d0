#include "text_codec.h"

#include <QTextCodec>
#include <algorithm>

namespace tomeloom {
namespace {

QTextCodec* codecFor(const QString& coding) {
    const QString name = coding.trimmed().toLower();
    if (name == QLatin1String("gbk"))
        return QTextCodec::codecForName("GBK");
    if (name.isEmpty() || name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
        return QTextCodec::codecForName("UTF-8");
    return QTextCodec::codecForName(name.toLatin1());
}

// Qt's GBK decoder turns a byte that starts no character into a private-use character, or drops
// it at the end of the input. Such bytes are cut out here and become U+FFFD; the well-formed runs
// between them go through the codec whole.
QString decodeGbk(QTextCodec* codec, const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            out += codec->toUnicode(data + runStart, int(end - runStart));
    };
    for (qsizetype i = 0; i < size;) {
        const auto lead = static_cast<unsigned char>(data[i]);
        if (lead <= 0x80) {
            ++i;
            continue;
        }
        if (lead <= 0xFE && i + 1 < size) {
            const auto trail = static_cast<unsigned char>(data[i + 1]);
            if ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE)) {
                i += 2;
                continue;
            }
        }
        flushRun(i);
        out += QChar(QChar::ReplacementCharacter);
        runStart = ++i;
    }
    flushRun(size);
    return out;
}

}  // namespace

QString decodeText(const QByteArray& bytes, const QString& coding) {
    QTextCodec* codec = codecFor(coding);
    if (codec == nullptr)
        codec = QTextCodec::codecForName("UTF-8");
    QString text = codec->name() == "GBK" ? decodeGbk(codec, bytes) : codec->toUnicode(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

std::optional<QByteArray> encodeText(const QString& text, const QString& coding) {
    QTextCodec* codec = codecFor(coding);
    if (codec == nullptr)
        return std::nullopt;
    // No byte-order mark: the bytes go into a URL or a form body.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull | QTextCodec::IgnoreHeader);
    QByteArray bytes = codec->fromUnicode(text.constData(), int(text.size()), &state);
    if (state.invalidChars > 0)
        return std::nullopt;
    return bytes;
}

QString withoutControlCharacters(const QString& text) {
    const auto isControl = [](QChar c) {
        return c.category() == QChar::Other_Control || c.unicode() == 0x2028 ||
               c.unicode() == 0x2029;
    };
    if (std::none_of(text.begin(), text.end(), isControl))
        return text;
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!isControl(c))
            out += c;
    return out;
}

}  // namespace tomeloom
