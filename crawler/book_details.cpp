/*
 * Turns the raw matches of an index page into plain-text book details and a cover address, and
 * tells image formats by their leading bytes. readIndexDetails picks one raw string per field and
 * hands it to authorName, detailLine or blurbText; all three go through plainLines, which decodes
 * entities, strips markup and splits lines. A field left with no text becomes absent instead of
 * empty. No state is kept between calls.
 */
#include "crawler/book_details.h"

#include <QRegularExpression>
#include <QUrl>

#include "web/text_codec.h"
#include "web/url_resolution.h"

namespace tomeloom {
namespace {

// The entities a page escaped once more than it should ("&amp;nbsp;" arrives as "&nbsp;").
QString withEntitiesDecoded(QString text) {
    static const struct {
        const char* entity;
        char16_t character;
    } kEntities[] = {{"&nbsp;", u'\u00a0'},  {"&lt;", u'<'},         {"&gt;", u'>'},
                     {"&quot;", u'"'},       {"&#39;", u'\''},       {"&apos;", u'\''},
                     {"&ldquo;", u'\u201c'}, {"&rdquo;", u'\u201d'}, {"&hellip;", u'\u2026'},
                     {"&mdash;", u'\u2014'}};
    // None of these replacements yields an ampersand, so one entity's result cannot complete
    // another that comes later in the table.
    for (const auto& entity : kEntities)
        text.replace(QLatin1String(entity.entity), QChar(entity.character), Qt::CaseInsensitive);
    // Last, so "&amp;lt;" stays the text "&lt;" rather than becoming "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"), Qt::CaseInsensitive);
    return text;
}

// Markup inside a value: line breaks and paragraphs end a line, any other tag goes.
QString withoutMarkup(QString text) {
    // The word boundary keeps tags that merely begin with p, such as "<pre>", from ending a line.
    static const QRegularExpression lineBreak(QStringLiteral("<\\s*(br|/?p)\\b[^>]*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    // A letter must follow the bracket, so text like "3 < 5" stays.
    static const QRegularExpression tag(QStringLiteral("<\\s*/?[a-zA-Z][^>]*>"));
    // Line breaks go first: the general pattern matches "<br>" and "<p>" too and would join the
    // lines around them.
    text.replace(lineBreak, QStringLiteral("\n"));
    text.replace(tag, QString());
    return text;
}

// The value's lines as plain text. A tag written escaped ("&lt;br&gt;") is a tag once decoded,
// so markup goes after the entities.
QStringList plainLines(const QString& value) {
    QString text = withoutMarkup(withEntitiesDecoded(value));
    // The pair goes before the lone CR; the other way round "a\r\nb" would become three lines, the
    // middle one empty.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines << withoutControlCharacters(line);
    return lines;
}

// Unicode white space at both ends, the ideographic space and the no-break space included.
QString trimmedLine(const QString& line) {
    int begin = 0;
    int end = line.size();
    while (begin < end && (line.at(begin).isSpace() || line.at(begin) == QChar(0x3000)))
        ++begin;
    // Stopping at `begin` gives an all-blank line the length 0, never a negative one.
    while (end > begin && (line.at(end - 1).isSpace() || line.at(end - 1) == QChar(0x3000)))
        --end;
    return line.mid(begin, end - begin);
}

// Callers test only whether a detail is present: headerBytes would write a bare "作者：" for an
// author that is set but empty.
std::optional<QString> given(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

}  // namespace

QString detailLine(const QString& value) {
    // Joined with a space so words parted only by a tag stay apart: "A<br>B" gives "A B".
    QString line = plainLines(value).join(QLatin1Char(' '));
    line.replace(QChar(0x3000), QLatin1Char(' '));
    return line.simplified();
}

QString authorName(const QString& value) {
    static const QRegularExpression label(QStringLiteral("^(作\\s*者|著)\\s*[：:]\\s*"));
    // The inner call strips markup and leading space so the anchored label can match: "<b>作者：</b>
    // X" becomes "作者： X", then "X". The label needs its colon, so a name that merely starts with 著
    // is kept; a label with no name after it gives an empty string.
    return detailLine(detailLine(value).remove(label));
}

QString blurbText(const QString& value) {
    QStringList lines;
    for (const QString& line : plainLines(value)) {
        const QString kept = trimmedLine(line);
        if (!kept.isEmpty())
            lines << kept;
    }
    return lines.join(QLatin1Char('\n'));
}

QString imageMediaType(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("image/png");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("image/gif");
    // RIFF is a container for other formats too, so the form name at bytes 8 to 11, after the four
    // length bytes, has to be checked as well.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return QString();
}

IndexDetails readIndexDetails(const PageMatches& matches, const ChapterRule& rule,
                              const QString& pageUrl) {
    // The site's own expression where it finds anything, else the tag the sites write.
    const auto value = [&](const char* field, const QString& xpath, const char* property) {
        if (!xpath.isEmpty()) {
            // Several matched nodes become one line each, which blurbText keeps as lines and
            // detailLine joins with spaces.
            const QString found =
                matches(QString::fromLatin1(field), xpath).join(QLatin1Char('\n'));
            if (!trimmedLine(found).isEmpty())
                return found;
        }
        if (!property)
            return QString();
        // The property doubles as the field name. NovelSpider::ruleMatches stops evaluating a
        // field that ran out of time, so a slow tag lookup switches off only that property.
        const QString name = QString::fromLatin1(property);
        const QStringList tags = matches(
            name, QStringLiteral("//meta[@property='%1' or @name='%1']/@content").arg(name));
        return tags.isEmpty() ? QString() : tags.first();
    };
    IndexDetails out;
    store::BookDetails& d = out.details;
    d.author = given(authorName(value("s_author_xpath", rule.s_author_xpath, "og:novel:author")));
    d.category =
        given(detailLine(value("s_category_xpath", rule.s_category_xpath, "og:novel:category")));
    d.status = given(detailLine(value("s_status_xpath", rule.s_status_xpath, "og:novel:status")));
    d.description =
        given(blurbText(value("s_description_xpath", rule.s_description_xpath, "og:description")));
    // These two have no expression in the rules: the empty one skips straight to the meta tag.
    d.updateTime = given(detailLine(value("", QString(), "og:novel:update_time")));
    d.latestChapter = given(detailLine(value("", QString(), "og:novel:latest_chapter_name")));

    const QString image = cleanHref(value("s_cover_xpath", rule.s_cover_xpath, "og:image"));
    if (!image.isEmpty()) {
        const QUrl cover(resolveUrl(pageUrl, image));
        const QString scheme = cover.scheme().toLower();
        // Anything but a web address with a host, an embedded "data:" image for one, leaves
        // coverUrl empty, and NovelSpider::readDetails then requests no cover.
        if (cover.isValid() && !cover.host().isEmpty() &&
            (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            out.coverUrl = cover.toString(QUrl::FullyEncoded);
    }
    return out;
}

}  // namespace tomeloom
