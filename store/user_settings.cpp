/*
 * Loads and saves the user's settings as an INI file and translates the proxy and conversion names
 * used in it. Loading starts from the defaults built into the settings type and replaces each one
 * whose key holds an acceptable value, so a bad entry costs only itself. Saving writes the same
 * keys, which must match those read here. Both sides set the UTF-8 codec before touching a value.
 */
#include "store/user_settings.h"

#include <QDir>
#include <QSettings>
#include <QTextCodec>

namespace tomeloom {
namespace {

// The largest values accepted from the file; the last is a week, 10080 minutes. A larger number is
// refused, not lowered to the limit: a delay of 600001 gives the default 0.
constexpr int kMostAtOnce = 64;
constexpr int kLongestDelayMs = 600000;
constexpr int kLongestUpdateGapMinutes = 7 * 24 * 60;

void openAsUtf8(QSettings& file) {
    // Qt 5 writes an INI file's non-ASCII text as escapes unless told a codec; a folder name in
    // Chinese should read as itself to a user who opens the file.
    file.setIniCodec(QTextCodec::codecForName("UTF-8"));
}

// Reads one typed value at a time. A missing key gives the fallback silently, while a number or
// flag that cannot be used gives it with a warning. It borrows the file and the warning list, so
// both must outlive it; the list may be null.
class Reader {
public:
    Reader(QSettings& file, QStringList* warnings) : file_(file), warnings_(warnings) {}

    QString text(const QString& key, const QString& fallback) {
        const QVariant value = file_.value(key);
        // Only a missing key gives the fallback. A key with nothing after it gives an empty text,
        // which the caller has to handle.
        if (!value.isValid())
            return fallback;
        return value.toString();
    }

    int number(const QString& key, int fallback, int least, int most) {
        const QVariant value = file_.value(key);
        if (!value.isValid())
            return fallback;
        bool ok = false;
        // Text such as "8x", an empty value or a number too big for an int clears ok, so the 0
        // that toInt then returns is not taken for a setting.
        const int n = value.toString().trimmed().toInt(&ok);
        if (!ok || n < least || n > most) {
            warn(key, value.toString());
            return fallback;
        }
        return n;
    }

    bool flag(const QString& key, bool fallback) {
        const QVariant value = file_.value(key);
        if (!value.isValid())
            return fallback;
        // Case and outer spaces do not matter, so " TRUE " counts; other words, such as "yes", are
        // warned about.
        const QString word = value.toString().trimmed().toLower();
        if (word == QLatin1String("true") || word == QLatin1String("1"))
            return true;
        if (word == QLatin1String("false") || word == QLatin1String("0"))
            return false;
        warn(key, value.toString());
        return fallback;
    }

    void warn(const QString& key, const QString& value) {
        if (warnings_)
            warnings_->append(QStringLiteral("设置 %1 的值“%2”无效，使用默认值").arg(key, value));
    }

private:
    QSettings& file_;
    QStringList* warnings_;
};

}  // namespace

const QStringList& conversionNames() {
    // Loading accepts exactly these names, case included. A new one needs a caption in the table
    // below too, or the user sees the bare name.
    static const QStringList names = {
        QStringLiteral("none"), QStringLiteral("s2t"),   QStringLiteral("t2s"),
        QStringLiteral("s2tw"), QStringLiteral("tw2s"),  QStringLiteral("s2hk"),
        QStringLiteral("hk2s"), QStringLiteral("s2twp"), QStringLiteral("tw2sp")};
    return names;
}

QString conversionCaption(const QString& name) {
    static const struct {
        const char* name;
        const char* caption;
    } kCaptions[] = {
        {"none", "不转换"},
        {"s2t", "简→繁"},
        {"t2s", "繁→简"},
        {"s2tw", "简→繁（台湾）"},
        {"tw2s", "繁（台湾）→简"},
        {"s2hk", "简→繁（香港）"},
        {"hk2s", "繁（香港）→简"},
        {"s2twp", "简→繁（台湾用词）"},
        {"tw2sp", "繁（台湾用词）→简"},
    };
    for (const auto& entry : kCaptions)
        if (name == QLatin1String(entry.name))
            return QString::fromUtf8(entry.caption);
    return name;
}

QString settingsFilePath() {
    // Worked out anew at each call, so a change of the current directory also changes which file
    // is used.
    return QDir::current().filePath(QStringLiteral("settings.ini"));
}

QString proxyKindName(ProxyKind kind) {
    switch (kind) {
        case ProxyKind::None:
            return QStringLiteral("none");
        case ProxyKind::System:
            return QStringLiteral("system");
        case ProxyKind::Http:
            return QStringLiteral("http");
        case ProxyKind::Socks5:
            return QStringLiteral("socks5");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("none");
}

bool proxyKindFromName(const QString& name, ProxyKind* kind) {
    // Matching against proxyKindName keeps the two directions in step, but a new kind must also
    // join this list or its saved name will not be read back. The target is written only on a
    // match; " SOCKS5 " gives Socks5.
    for (ProxyKind each : {ProxyKind::None, ProxyKind::System, ProxyKind::Http, ProxyKind::Socks5})
        if (name.trimmed().toLower() == proxyKindName(each)) {
            *kind = each;
            return true;
        }
    return false;
}

UserSettings loadUserSettings(const QString& path, QStringList* warnings) {
    UserSettings settings;
    QSettings file(path, QSettings::IniFormat);
    openAsUtf8(file);
    Reader read(file, warnings);

    const QString folder =
        read.text(QStringLiteral("books/folder"), settings.booksFolder).trimmed();
    // A blank folder keeps the default, without a warning.
    if (!folder.isEmpty())
        settings.booksFolder = folder;
    // The text is kept untrimmed so that a warning can quote it as it stands in the file.
    const QString conversion = read.text(QStringLiteral("books/conversion"), settings.conversion);
    if (conversionNames().contains(conversion.trimmed()))
        settings.conversion = conversion.trimmed();
    else
        read.warn(QStringLiteral("books/conversion"), conversion);
    settings.txtHeader = read.flag(QStringLiteral("books/txt_header"), settings.txtHeader);
    settings.alsoEpub = read.flag(QStringLiteral("books/also_epub"), settings.alsoEpub);
    settings.updateEveryMinutes =
        read.number(QStringLiteral("books/update_every_minutes"), settings.updateEveryMinutes, 0,
                    kLongestUpdateGapMinutes);

    const QString kind =
        read.text(QStringLiteral("network/proxy"), proxyKindName(settings.proxy.kind));
    // An unknown name leaves the kind at its default, as the call writes nothing then.
    if (!proxyKindFromName(kind, &settings.proxy.kind))
        read.warn(QStringLiteral("network/proxy"), kind);
    settings.proxy.host = read.text(QStringLiteral("network/proxy_host"), {}).trimmed();
    // Port 0 is accepted and is also what a missing or refused port gives, so the two cannot be
    // told apart afterwards.
    settings.proxy.port = read.number(QStringLiteral("network/proxy_port"), 0, 0, 65535);
    settings.proxy.user = read.text(QStringLiteral("network/proxy_user"), {});
    settings.paceConcurrency =
        read.number(QStringLiteral("network/concurrency"), 0, 0, kMostAtOnce);
    settings.paceDelayMs = read.number(QStringLiteral("network/delay_ms"), 0, 0, kLongestDelayMs);
    settings.searchBothScripts =
        read.flag(QStringLiteral("search/both_scripts"), settings.searchBothScripts);
    return settings;
}

bool saveUserSettings(const UserSettings& settings, const QString& path, QString* error) {
    // Opening the existing file and setting single keys leaves its other groups, such as the
    // window's, in place.
    QSettings file(path, QSettings::IniFormat);
    openAsUtf8(file);
    file.setValue(QStringLiteral("books/folder"), settings.booksFolder);
    file.setValue(QStringLiteral("books/conversion"), settings.conversion);
    file.setValue(QStringLiteral("books/txt_header"), settings.txtHeader);
    file.setValue(QStringLiteral("books/also_epub"), settings.alsoEpub);
    // Numbers are not checked against the limits on the way out: a gap of 20000 minutes would be
    // written, then refused at the next load and read as 0.
    file.setValue(QStringLiteral("books/update_every_minutes"), settings.updateEveryMinutes);
    file.setValue(QStringLiteral("network/proxy"), proxyKindName(settings.proxy.kind));
    file.setValue(QStringLiteral("network/proxy_host"), settings.proxy.host);
    file.setValue(QStringLiteral("network/proxy_port"), settings.proxy.port);
    file.setValue(QStringLiteral("network/proxy_user"), settings.proxy.user);
    file.setValue(QStringLiteral("network/concurrency"), settings.paceConcurrency);
    file.setValue(QStringLiteral("network/delay_ms"), settings.paceDelayMs);
    file.setValue(QStringLiteral("search/both_scripts"), settings.searchBothScripts);
    // setValue only changes memory. Syncing here brings a write error out while it can still be
    // returned, instead of losing it in the destructor.
    file.sync();
    if (file.status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("无法写入 %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

}  // namespace tomeloom
