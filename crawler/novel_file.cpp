#include "novel_file.h"

#include <QDir>
#include <QStringList>
#include <algorithm>

namespace tomeloom {
namespace {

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

bool isReservedDeviceName(const QString& stem) {
    static const QStringList fixed = {QStringLiteral("CON"), QStringLiteral("PRN"),
                                      QStringLiteral("AUX"), QStringLiteral("NUL")};
    const QString upper = stem.toUpper();
    if (fixed.contains(upper))
        return true;
    return upper.size() == 4 &&
           (upper.startsWith(QStringLiteral("COM")) || upper.startsWith(QStringLiteral("LPT"))) &&
           upper.at(3) >= QLatin1Char('1') && upper.at(3) <= QLatin1Char('9');
}

}  // namespace

QString safeNovelName(const QString& novelName) {
    QString name = novelName;
    for (QChar& c : name)
        if (isForbidden(c))
            c = QLatin1Char('_');
    while (!name.isEmpty() && (name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.'))))
        name.chop(1);
    if (name.isEmpty() || isReservedDeviceName(name.section(QLatin1Char('.'), 0, 0)))
        name.prepend(QLatin1Char('_'));
    return name;
}

QString novel_file_path(const QString& novelName) {
    return QDir::toNativeSeparators(QDir::currentPath() + QStringLiteral("/novels/") +
                                    safeNovelName(novelName) + QStringLiteral(".txt"));
}

QByteArray chapterBytes(const TomeloomcrawlItem& item) {
    QString text = QLatin1Char('\n') + item.chapter_name.value_or(QString()) + QLatin1Char('\n') +
                   item.chapter_content + QLatin1Char('\n');
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toUtf8();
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
