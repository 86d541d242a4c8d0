#include "web/text_codec.h"

#include <QTextCodec>
#include <algorithm>
#include <cstring>

namespace tomeloom {
namespace {

// Returns null for a name Qt does not know, so callers must check. An empty name means UTF-8. The
// codec belongs to Qt and must not be deleted.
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
    // Converts the bytes from runStart up to end, but does not move runStart; the caller does that
    // after adding its replacement.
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
        // The bound on i + 1 keeps the read inside the input and sends a lead byte cut off at the
        // end to the replacement below.
        if (lead <= 0xFE && i + 1 < size) {
            const auto trail = static_cast<unsigned char>(data[i + 1]);
            if ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE)) {
                i += 2;
                continue;
            }
        }
        // The run before the bad byte goes out first to keep the order. Only this one byte is
        // replaced and the next is read afresh, so 81 20 gives U+FFFD and a space.
        flushRun(i);
        out += QChar(QChar::ReplacementCharacter);
        runStart = ++i;
    }
    flushRun(size);
    return out;
}

// The place of a four-byte sequence in GB18030's linear order.
int gb18030Linear(const unsigned char* b) {
    // A mixed-radix number: the second and fourth bytes have 10 values each, the third has 126.
    // For 90 30 81 30 this is 15 * 10 * 126 * 10 = 189000.
    return (((b[0] - 0x81) * 10 + (b[1] - 0x30)) * 126 + (b[2] - 0x81)) * 10 + (b[3] - 0x30);
}

// Reads four bytes, so the caller must have checked that they exist. The digit in second place
// tells this form from a two-byte character, whose trail starts at 40.
bool isGb18030FourBytes(const unsigned char* b) {
    return b[0] >= 0x81 && b[0] <= 0xFE && b[1] >= 0x30 && b[1] <= 0x39 && b[2] >= 0x81 &&
           b[2] <= 0xFE && b[3] >= 0x30 && b[3] <= 0x39;
}

}  // namespace

QString fromUtf8(const char* data, qsizetype size) {
    // Qt's decoder drops a byte-order mark at the start, which is rare enough to leave to it.
    if (size == 0 || (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0))
        return QString::fromUtf8(data, static_cast<int>(size));
    // Never more UTF-16 units than bytes.
    QString out(static_cast<int>(size), Qt::Uninitialized);
    auto* to = reinterpret_cast<char16_t*>(out.data());
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* const end = p + size;
    const auto continues = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (p < end) {
        // A run of the three-byte characters that need no second look (CJK among them).
        while (end - p >= 3) {
            // Leads E1 to EC accept any two continuation bytes; the unsigned subtraction makes
            // smaller leads wrap round and fail the same test. The XOR maps 80..BF to 00..3F and
            // other bytes to 40 or more, so one comparison checks both. E4 B8 AD gives 4000 + 0E00
            // + 2D = U+4E2D.
            const unsigned lead = p[0];
            const unsigned second = p[1] ^ 0x80u;
            const unsigned third = p[2] ^ 0x80u;
            if (lead - 0xE1u > 0x0Bu || (second | third) >= 0x40u)
                break;
            *to++ = static_cast<char16_t>(((lead & 0x0Fu) << 12) | (second << 6) | third);
            p += 3;
        }
        // The run above may have used up the input, and *p would then read past its end.
        if (p == end)
            break;
        // One character of any other length is read here before the fast run is tried again. The
        // limits on the lead and second byte exclude overlong forms, surrogates and values above
        // U+10FFFF.
        const unsigned char lead = *p;
        if (lead < 0x80) {
            *to++ = lead;
            ++p;
        } else if (lead >= 0xC2 && lead < 0xE0 && end - p >= 2 && continues(p[1])) {
            *to++ = static_cast<char16_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (lead >= 0xE0 && lead < 0xF0 && end - p >= 3 && continues(p[1]) &&
                   continues(p[2]) && (lead != 0xE0 || p[1] >= 0xA0) &&
                   (lead != 0xED || p[1] <= 0x9F)) {
            *to++ =
                static_cast<char16_t>(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else if (lead >= 0xF0 && lead < 0xF5 && end - p >= 4 && continues(p[1]) &&
                   continues(p[2]) && continues(p[3]) && (lead != 0xF0 || p[1] >= 0x90) &&
                   (lead != 0xF4 || p[1] <= 0x8F)) {
            const char32_t code = ((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                  ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            *to++ = QChar::highSurrogate(code);
            *to++ = QChar::lowSurrogate(code);
            p += 4;
        } else {
            // What was written so far is dropped and Qt decodes from the start, so malformed input
            // gets Qt's result throughout.
            return QString::fromUtf8(data, static_cast<int>(size));
        }
    }
    out.truncate(static_cast<int>(to - reinterpret_cast<char16_t*>(out.data())));
    return out;
}

QString decodeGb18030(QTextCodec* codec, const QByteArray& bytes) {
    static const unsigned char kFirst[4] = {0x90, 0x30, 0x81, 0x30};
    static const unsigned char kLast[4] = {0xE3, 0x32, 0x9A, 0x35};
    // The two ends are 189000 and 1237575, a span of 1048576 places that matches U+10000 to
    // U+10FFFF exactly.
    static const int first = gb18030Linear(kFirst);
    static const int last = gb18030Linear(kLast);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    QString out;
    qsizetype runStart = 0;
    // The codec keeps no state between calls, so a run must end on a character's end: the scan
    // steps over whole characters, as the codec reads them.
    for (qsizetype i = 0; i < size;) {
        if (data[i] < 0x81 || data[i] == 0xFF) {
            ++i;
            continue;
        }
        if (i + 3 < size && isGb18030FourBytes(data + i)) {
            const int linear = gb18030Linear(data + i);
            if (linear >= first && linear <= last) {
                if (i > runStart)
                    out += codec->toUnicode(bytes.constData() + runStart, int(i - runStart));
                const char32_t code = 0x10000 + static_cast<char32_t>(linear - first);
                out += QString::fromUcs4(&code, 1);
                i += 4;
                runStart = i;
                continue;
            }
            // Four-byte sequences outside that span stay in the run and are left to the codec.
            i += 4;
            continue;
        }
        // A missing trail counts as 0 and gives a step of one. Bytes that form no pair remain in
        // the run, so the codec decides what they become.
        const unsigned char trail = i + 1 < size ? data[i + 1] : 0;
        i += (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) ? 2 : 1;
    }
    if (size > runStart)
        out += codec->toUnicode(bytes.constData() + runStart, int(size - runStart));
    return out;
}

QString decodeText(const QByteArray& bytes, const QString& coding) {
    QTextCodec* codec = codecFor(coding);
    if (codec == nullptr)
        codec = QTextCodec::codecForName("UTF-8");
    QString text = codec->name() == "GBK"       ? decodeGbk(codec, bytes)
                   : codec->name() == "GB18030" ? decodeGb18030(codec, bytes)
                                                : codec->toUnicode(bytes);
    // Removes one mark at most, whichever decoder produced the text.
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
    // The state is passed in so that this count can be read; a single character without an
    // encoding discards the whole result.
    if (state.invalidChars > 0)
        return std::nullopt;
    return bytes;
}

QString withoutControlCharacters(const QString& text) {
    // The two separators have categories of their own, so the control test alone would miss them.
    // Nothing takes the place of a removed character: "a", line feed, "b" becomes "ab".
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
