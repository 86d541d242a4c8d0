#include "engine/charset.h"

#include <QTextCodec>
#include <algorithm>
#include <cstring>
#include <vector>

#include "web/text_codec.h"

namespace tomeloom {
namespace {

// A <meta> declaration is looked for through the whole head, and never less far than the first
// 4 KB (a declaration that stands after "</head>" but near the start still counts, as it always
// did), nor further than the first 64 KB.
constexpr qsizetype kMetaScanAtLeast = 4096;
constexpr qsizetype kMetaScanAtMost = 64 * 1024;
// An XML declaration stands at the very start; its attributes fit in far less than this.
constexpr qsizetype kXmlDeclarationScan = 1024;
// A few broken characters are a page's own slip (a keyword echoed in another charset), not a
// wrong declaration.
constexpr qsizetype kBrokenCharactersForAWrongCharset = 16;
// The IANA number of UTF-8, which QTextCodec goes by.
constexpr int kUtf8Mib = 106;

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool isNameChar(char c) {
    c = lower(c);
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
           c == ':';
}

// A view of the page's first bytes, searched without copying them or changing their case.
class Bytes {
public:
    Bytes(const QByteArray& body, qsizetype limit)
        : data_(body.constData()), size_(std::min<qsizetype>(body.size(), limit)) {}

    qsizetype size() const { return size_; }
    char at(qsizetype i) const { return data_[i]; }
    void shrinkTo(qsizetype size) { size_ = std::min(size_, size); }

    // The first place at or after `from` and before `end` where the lower-case `needle` stands,
    // in any letter case; -1 when there is none.
    qsizetype find(const char* needle, qsizetype from = 0, qsizetype end = -1) const {
        if (end < 0 || end > size_)
            end = size_;
        const qsizetype length = static_cast<qsizetype>(qstrlen(needle));
        for (qsizetype i = std::max<qsizetype>(from, 0); i + length <= end; ++i) {
            qsizetype k = 0;
            while (k < length && lower(data_[i + k]) == needle[k])
                ++k;
            if (k == length)
                return i;
        }
        return -1;
    }

    // After `name` "=" at position `at` (spaces allowed around "=", the value maybe quoted):
    // the value in lower case, or nothing.
    QByteArray valueAfter(qsizetype at, qsizetype nameLength, qsizetype end) const {
        qsizetype i = at + nameLength;
        while (i < end && isSpace(data_[i]))
            ++i;
        if (i >= end || data_[i] != '=')
            return {};
        ++i;
        while (i < end && (isSpace(data_[i]) || data_[i] == '"' || data_[i] == '\''))
            ++i;
        const qsizetype start = i;
        while (i < end && isNameChar(data_[i]))
            ++i;
        QByteArray value(data_ + start, i - start);
        for (char& c : value)
            c = lower(c);
        return value;
    }

private:
    const char* data_;
    qsizetype size_;
};

QByteArray charsetOfXmlDeclaration(const QByteArray& body) {
    Bytes head(body, kXmlDeclarationScan);
    qsizetype start = 0;
    while (start < head.size() && isSpace(head.at(start)))
        ++start;
    if (head.find("<?xml", start, start + 5) != start)
        return {};
    const qsizetype end = head.find("?>", start);
    if (end < 0)
        return {};
    for (qsizetype at = head.find("encoding", start, end); at >= 0;
         at = head.find("encoding", at + 8, end)) {
        if (const QByteArray value = head.valueAfter(at, 8, end); !value.isEmpty())
            return value;
    }
    return {};
}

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

// True when text read in some charset cannot be the page: mostly broken characters, or none of
// the "<" its bytes hold (markup is ASCII in every charset a page is read in here, so only a
// reading of another shape, UTF-16 over bytes of UTF-8, loses all of it).
bool readsWrong(const QString& text, const QByteArray& body) {
    qsizetype unusual = 0;
    qsizetype broken = 0;
    bool markup = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'<')
            markup = true;
        if ((c >= 0x20 && c < 0x7F) || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f')
            continue;
        ++unusual;
        if (c == 0xFFFD || c < 0x20 || QChar::isLowSurrogate(c)) {
            ++broken;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 < size && QChar::isLowSurrogate(text.at(i + 1).unicode()))
                ++i;
            else
                ++broken;
        }
    }
    if (broken >= kBrokenCharactersForAWrongCharset && broken * 2 > unusual)
        return true;
    return !markup && body.contains('<');
}

bool isBrokenAscii(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f';
}

// readsWrong's verdict on well-formed UTF-8 without a byte-order mark, counted on its bytes;
// nothing when the bytes are not well-formed (overlong forms, surrogates, beyond U+10FFFF, cut
// short).
std::optional<bool> wellFormedUtf8ReadsWrong(const QByteArray& body) {
    const auto* p = reinterpret_cast<const unsigned char*>(body.constData());
    const auto* const end = p + body.size();
    constexpr quint64 kHighBits = 0x8080808080808080ULL;
    constexpr quint64 kSpaces = 0x2020202020202020ULL;
    // U+FFFD and the control characters readsWrong counts as broken.
    qsizetype broken = 0;
    while (p < end) {
        // Eight printable ASCII bytes (or tabs, line feeds) at a time: no high bit, none below
        // 0x20.
        if (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, sizeof word);
            if ((word & kHighBits) == 0 && ((word - kSpaces) & ~word & kHighBits) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char lead = *p;
        if (lead < 0x80) {
            broken += isBrokenAscii(lead);
            ++p;
            continue;
        }
        const auto continues = [](unsigned char c) { return (c & 0xC0) == 0x80; };
        if (lead < 0xC2)
            return std::nullopt;
        if (lead < 0xE0) {
            if (end - p < 2 || !continues(p[1]))
                return std::nullopt;
            p += 2;
            continue;
        }
        if (lead < 0xF0) {
            // A run of the three-byte characters that need no second look (CJK among them).
            while (end - p >= 3 && p[0] >= 0xE1 && p[0] <= 0xEC && continues(p[1]) &&
                   continues(p[2]))
                p += 3;
            if (p == end || p[0] < 0xE0 || p[0] >= 0xF0)
                continue;
            if (end - p < 3 || !continues(p[1]) || !continues(p[2]) ||
                (p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] > 0x9F))
                return std::nullopt;
            broken += p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD;
            p += 3;
            continue;
        }
        if (lead < 0xF5) {
            if (end - p < 4 || !continues(p[1]) || !continues(p[2]) || !continues(p[3]) ||
                (lead == 0xF0 && p[1] < 0x90) || (lead == 0xF4 && p[1] > 0x8F))
                return std::nullopt;
            p += 4;
            continue;
        }
        return std::nullopt;
    }
    if (broken < kBrokenCharactersForAWrongCharset)
        return false;
    // Every character outside printable ASCII, tab, line feed, carriage return and form feed: the
    // bytes that start one of more than a byte, DEL and the broken controls.
    qsizetype unusual = 0;
    for (const char c : body) {
        const auto byte = static_cast<unsigned char>(c);
        unusual += (byte >= 0x80 && (byte & 0xC0) != 0x80) || byte == 0x7F || isBrokenAscii(byte);
    }
    // Every "<" of the bytes is one of the text, so the markup test cannot fail.
    return broken * 2 > unusual;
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
    // This runs on every page that does not declare its charset in the header, so the bytes are
    // read where they lie.
    Bytes head(body, kMetaScanAtMost);
    if (const qsizetype headEnd = head.find("</head"); headEnd >= 0)
        head.shrinkTo(std::max(headEnd, kMetaScanAtLeast));
    for (qsizetype from = head.find("<meta", 0); from >= 0; from = head.find("<meta", from + 5)) {
        qsizetype end = head.find(">", from);
        if (end < 0)
            end = head.size();
        for (qsizetype at = head.find("charset", from, end); at >= 0;
             at = head.find("charset", at + 7, end)) {
            if (const QByteArray value = head.valueAfter(at, 7, end); !value.isEmpty())
                return value;
        }
    }
    return charsetOfXmlDeclaration(body);
}

DecodedPage decodePageChecked(const QByteArray& body, const QByteArray& contentType) {
    // A byte-order mark is taken at its word, unless the header names a charset (a name that
    // is unknown here counts as none).
    const QByteArray fromHeader = charsetOfContentType(contentType);
    if (codecFor(fromHeader) == nullptr) {
        if (body.startsWith("\xEF\xBB\xBF"))
            return {QString::fromUtf8(body.mid(3)), "utf-8", "utf-8"};
        if (body.startsWith("\xFF\xFE") || body.startsWith("\xFE\xFF")) {
            QTextCodec* codec = QTextCodec::codecForUtfText(body);
            return {withoutByteOrderMark(codec->toUnicode(body)), codec->name().toLower(),
                    codec->name().toLower()};
        }
    }

    const QByteArray fromPage = charsetOfMeta(body);
    std::vector<QByteArray> candidates;
    if (codecFor(fromHeader) != nullptr)
        candidates.push_back(fromHeader);
    if (codecFor(fromPage) != nullptr)
        candidates.push_back(fromPage);
    candidates.push_back("utf-8");
    candidates.push_back("gb18030");

    DecodedPage first;
    std::vector<QTextCodec*> tried;
    for (const QByteArray& name : candidates) {
        QTextCodec* codec = codecFor(name);
        if (std::find(tried.begin(), tried.end(), codec) != tried.end())
            continue;
        tried.push_back(codec);
        QString text = withoutByteOrderMark(codec->name() == "GB18030" ? decodeGb18030(codec, body)
                                                                       : codec->toUnicode(body));
        const bool wrong = readsWrong(text, body);
        if (tried.size() == 1) {
            first = {std::move(text), name, name};
            if (!wrong)
                return first;
        } else if (!wrong) {
            return {std::move(text), name, first.declared};
        }
    }
    return first;
}

std::optional<QByteArray> utf8PageCharset(const QByteArray& body, const QByteArray& contentType) {
    // A byte-order mark takes paths of its own.
    if (body.startsWith("\xEF\xBB\xBF") || body.startsWith("\xFF\xFE") ||
        body.startsWith("\xFE\xFF"))
        return std::nullopt;
    // The first candidate, as decodePageChecked orders them.
    QByteArray name = charsetOfContentType(contentType);
    QTextCodec* codec = codecFor(name);
    if (codec == nullptr) {
        name = charsetOfMeta(body);
        codec = codecFor(name);
    }
    if (codec == nullptr) {
        name = "utf-8";
        codec = codecFor(name);
    }
    if (codec == nullptr || codec->mibEnum() != kUtf8Mib)
        return std::nullopt;
    const std::optional<bool> wrong = wellFormedUtf8ReadsWrong(body);
    if (!wrong || *wrong)
        return std::nullopt;
    return name;
}

QString decodePage(const QByteArray& body, const QByteArray& contentType) {
    return decodePageChecked(body, contentType).text;
}

}  // namespace tomeloom
