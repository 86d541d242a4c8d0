/*
 * Reads a list of chapter places such as "1-100,250-" into spans, tests places against them and
 * writes them back as text. parse() cleans the text, splits it at commas and refuses all of it at
 * the first bad part, with the reason in `problem` if the caller gave one. A span's `last` of 0
 * stands for an open end, which contains() and text() both rely on.
 */
#include "protocol/chapter_range.h"

#include <QStringList>

namespace tomeloom {
namespace {

// A place in the index: digits only, from 1 on; nothing for anything else.
std::optional<int> placeOf(const QString& digits) {
    // Nine digits at most keep toInt() from overflowing: 999999999 still fits in an int.
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const int value = digits.toInt();
    if (value < 1)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<ChapterRange> ChapterRange::parse(const QString& text, QString* problem) {
    const auto refuse = [&](const QString& why) -> std::optional<ChapterRange> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    QString compact = text;
    // Blanks go wherever they stand, the ideographic space U+3000 included, so "3 - 8" reads as
    // "3-8".
    compact.remove(QLatin1Char(' ')).remove(QChar(0x3000)).remove(QLatin1Char('\t'));
    // The full-width comma and dash are what a Chinese keyboard types.
    compact.replace(QChar(0xFF0C), QLatin1Char(',')).replace(QChar(0xFF0D), QLatin1Char('-'));
    if (compact.isEmpty())
        return refuse(QStringLiteral("章节范围为空：应写成 1-100,250- 这样的形式"));
    ChapterRange range;
    // split() keeps empty parts, so "1,,5" and "1," are refused by placeOf() rather than read with
    // a gap.
    for (const QString& part : compact.split(QLatin1Char(','))) {
        const QString shown = part.isEmpty() ? QStringLiteral("（空）") : part;
        const int dash = part.indexOf(QLatin1Char('-'));
        Span span;
        if (dash < 0) {
            const std::optional<int> place = placeOf(part);
            if (!place)
                return refuse(
                    QStringLiteral("章节范围“%1”无效：章节从 1 开始编号，应写成 5、3-8 或 250-")
                        .arg(shown));
            span.first = span.last = *place;
        } else {
            // "250-" gives first 250 and last 0. A typed "3-0" cannot pass for an open end, as
            // placeOf() refuses 0. "-5" fails on its empty start, and "1-2-3" on its end "2-3".
            const std::optional<int> first = placeOf(part.left(dash));
            const QString end = part.mid(dash + 1);
            const std::optional<int> last = end.isEmpty() ? std::optional<int>(0) : placeOf(end);
            if (!first || !last)
                return refuse(
                    QStringLiteral("章节范围“%1”无效：章节从 1 开始编号，应写成 5、3-8 或 250-")
                        .arg(shown));
            if (*last != 0 && *last < *first)
                return refuse(
                    QStringLiteral("章节范围“%1”无效：结束的章节在开始的章节之前").arg(shown));
            span.first = *first;
            span.last = *last;
        }
        range.spans_.push_back(span);
    }
    return range;
}

bool ChapterRange::contains(int place) const {
    // Without spans there is no restriction. parse() never returns such a range, because it
    // refuses empty text.
    if (spans_.empty())
        return true;
    for (const Span& span : spans_)
        if (place >= span.first && (span.last == 0 || place <= span.last))
            return true;
    return false;
}

// Spans keep their typed order and are not merged; "3-3" comes out as "3". parse() reads the
// result back to the same spans.
QString ChapterRange::text() const {
    QString out;
    for (const Span& span : spans_) {
        if (!out.isEmpty())
            out += QLatin1Char(',');
        if (span.first == span.last)
            out += QString::number(span.first);
        else if (span.last == 0)
            out += QStringLiteral("%1-").arg(span.first);
        else
            out += QStringLiteral("%1-%2").arg(span.first).arg(span.last);
    }
    return out;
}

}  // namespace tomeloom
