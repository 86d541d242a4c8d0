#include "crawler/novel_file.h"

#include <QStringList>
#include <algorithm>

namespace tomeloom {
namespace {

// A page served with CR LF (or lone CR) line ends keeps them in its text; each is one line break,
// like a line feed, before the file's own line ends go in.
QString withLineFeeds(QString text) {
    // The pairs must go first: replacing lone CRs first would turn "a\r\nb" into "a\n\nb", two
    // breaks for one.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace

QByteArray chapterBytes(const TomeloomcrawlItem& item) {
    QString text = QLatin1Char('\n') + withLineFeeds(item.chapter_name.value_or(QString())) +
                   QLatin1Char('\n') + withLineFeeds(item.chapter_content) + QLatin1Char('\n');
    // Safe only because withLineFeeds() left no CR behind; an existing CR LF would become CR CR LF
    // here.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toUtf8();
}

namespace {

// Each CR LF, lone CR and LF of a UTF-8 text as CR LF; no byte of a multi-byte character is
// either, so the bytes need no decoding. A leading byte-order mark goes, as decoding drops it.
void appendWithCrLf(QByteArray& out, std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        // Copies the run since the last break. For "a\r\nb" this appends "a" at i = 1, skips the
        // LF, sets start to 3, and the append after the loop adds "b".
        out.append(text.data() + start, static_cast<int>(i - start));
        out.append("\r\n", 2);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    out.append(text.data() + start, static_cast<int>(text.size() - start));
}

}  // namespace

void appendChapterBytes(QByteArray& out, std::optional<std::string_view> title,
                        std::string_view text) {
    // An estimate: each lone LF or CR grows by one byte, and the three fixed line ends take six of
    // the eight spare.
    out.reserve(out.size() + static_cast<int>(title.value_or(std::string_view()).size() +
                                              text.size() + text.size() / 16 + 8));
    out.append("\r\n", 2);
    appendWithCrLf(out, title.value_or(std::string_view()));
    out.append("\r\n", 2);
    appendWithCrLf(out, text);
    out.append("\r\n", 2);
}

QByteArray headerBytes(const QString& title, const store::BookDetails& details) {
    QStringList lines{title};
    if (details.author)
        lines << QStringLiteral("作者：") + *details.author;
    if (details.description) {
        lines << QStringLiteral("简介：");
        lines << details.description->split(QLatin1Char('\n'));
    }
    QByteArray out;
    for (const QString& line : lines) {
        const QByteArray utf8 = line.toUtf8();
        appendWithCrLf(out, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
        out.append("\r\n", 2);
    }
    return out;
}

QByteArray novelFileBytes(std::vector<TomeloomcrawlItem> items) {
    std::sort(items.begin(), items.end(),
              [](const TomeloomcrawlItem& a, const TomeloomcrawlItem& b) { return a.num < b.num; });
    QByteArray bytes;
    for (const TomeloomcrawlItem& item : items)
        bytes += chapterBytes(item);
    return bytes;
}

}  // namespace tomeloom
