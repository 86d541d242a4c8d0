#include "store/book_names.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QStringView>
#include <QTextBoundaryFinder>

namespace tomeloom {
namespace {

// A file-name component holds at most 255 bytes on Linux (UTF-8) and 255 UTF-16 units on
// Windows; ".txt" takes four of either.
constexpr int kMaxNameBytes = 255 - 4;
constexpr int kMaxNameUnits = 255 - 4;

bool isForbidden(QChar c) {
    if (c.unicode() < 0x20)
        return true;
    switch (c.unicode()) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return false;
    }
}

// Windows takes the part before the first dot, less trailing spaces, for a device when it is
// one of these; the superscript digits count as digits there.
bool isReservedDeviceName(const QString& name) {
    QString stem = name.section(QLatin1Char('.'), 0, 0);
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    stem = stem.toUpper();
    static const QStringList fixed = {QStringLiteral("CON"),    QStringLiteral("PRN"),
                                      QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                      QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (fixed.contains(stem))
        return true;
    if (stem.size() != 4 ||
        !(stem.startsWith(QStringLiteral("COM")) || stem.startsWith(QStringLiteral("LPT"))))
        return false;
    const char16_t digit = stem.at(3).unicode();
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
           digit == u'\u00B3';
}

void chopTrailingSpacesAndDots(QString& name) {
    while (!name.isEmpty() && (name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.'))))
        name.chop(1);
}

bool fits(const QString& name) {
    return name.size() <= kMaxNameUnits && name.toUtf8().size() <= kMaxNameBytes;
}

// The longest start of the name, in whole characters (grapheme clusters), within both limits.
QString fitted(const QString& name) {
    if (fits(name))
        return name;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    int end = 0;
    int bytes = 0;
    for (int next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        const int more = QStringView(name).mid(end, next - end).toUtf8().size();
        if (next > kMaxNameUnits || bytes + more > kMaxNameBytes)
            break;
        bytes += more;
        end = next;
    }
    return name.left(end);
}

QString replacedForbidden(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (isForbidden(c))
            c = QLatin1Char('_');
    return out;
}

// For a name with nothing left to name a file by: the site and the address tell books apart,
// and the same book always gets the same name.
QString placeholderName(const QString& source, const QString& url) {
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    QString site = replacedForbidden(source);
    chopTrailingSpacesAndDots(site);
    return fitted(QLatin1Char('_') + (site.isEmpty() ? QString() : site + QLatin1Char('_')) + hash);
}

}  // namespace

QString safeNovelName(const QString& novelName, const QString& source, const QString& url) {
    QString name = replacedForbidden(novelName);
    chopTrailingSpacesAndDots(name);
    if (name.isEmpty())
        return placeholderName(source, url);
    if (isReservedDeviceName(name))
        name.prepend(QLatin1Char('_'));
    name = fitted(name);
    chopTrailingSpacesAndDots(name);
    if (name.isEmpty())
        return placeholderName(source, url);
    // Cutting can leave a device name ("CON" and a long run of spaces before the rest).
    if (isReservedDeviceName(name)) {
        name = fitted(QLatin1Char('_') + name);
        chopTrailingSpacesAndDots(name);
    }
    return name;
}

QString novelFileKey(const QString& novelName, const QString& source, const QString& url) {
    // Windows and macOS keep "ABC.txt" and "abc.txt" as one file; a book never takes a name
    // that would be another's file there, wherever this copy of the program runs.
    return safeNovelName(novelName, source, url).toCaseFolded();
}

QString alternativeNovelName(const QString& wanted, const QString& source, int attempt) {
    if (attempt <= 0)
        return wanted;
    const QString suffix =
        QStringLiteral("（%1）").arg(source) + (attempt > 1 ? QString::number(attempt) : QString());
    // The leading "_" of a device name and the cut both come from the name's start; room for
    // the leading "_" is kept, so the suffix is never what is cut.
    const auto roomy = [&](const QString& base) {
        return fits(QLatin1Char('_') + replacedForbidden(base + suffix));
    };
    if (roomy(wanted))
        return wanted + suffix;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, wanted);
    finder.toEnd();
    for (int end = finder.toPreviousBoundary(); end > 0; end = finder.toPreviousBoundary())
        if (roomy(wanted.left(end)))
            return wanted.left(end) + suffix;
    return suffix;
}

}  // namespace tomeloom
