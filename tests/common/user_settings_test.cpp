/*
 * Checks how settings are loaded from and saved to settings.ini: defaults without a file, a full
 * round trip, and bad values that are replaced one by one. Each test enters a temporary current
 * directory first, because the settings path leads there. Loading returns a complete UserSettings
 * whatever the file holds and reports problems through the warnings list, so the tests look at
 * both.
 */
#include "store/user_settings.h"

#include <gtest/gtest.h>
#include <QFile>

#include "tests/testing/temp_dir.h"

namespace tomeloom {
namespace {

// Writes the text as it stands and returns the path for loading. Call it only with a
// TempCurrentDir in place, or it writes into the real working directory.
QString writeSettings(const QByteArray& text) {
    testing_support::writeFile(settingsFilePath(), text);
    return settingsFilePath();
}

TEST(UserSettings, WithoutAFileEverySettingIsItsDefault) {
    testing_support::TempCurrentDir dir;
    QStringList warnings;
    EXPECT_EQ(loadUserSettings(settingsFilePath(), &warnings), UserSettings{});
    EXPECT_TRUE(warnings.isEmpty());
    // Loading must not create the file as a side effect.
    EXPECT_FALSE(QFile::exists(QStringLiteral("settings.ini")));
}

TEST(UserSettings, WhatIsSavedIsReadBackAndReadableAsText) {
    testing_support::TempCurrentDir dir;
    UserSettings settings;
    settings.booksFolder = QStringLiteral("我的书");
    settings.proxy = {ProxyKind::Socks5, QStringLiteral("127.0.0.1"), 1080, QStringLiteral("读者")};
    settings.paceConcurrency = 2;
    settings.paceDelayMs = 500;
    settings.conversion = QStringLiteral("s2tw");
    settings.txtHeader = true;
    settings.alsoEpub = true;
    settings.updateEveryMinutes = 90;
    settings.searchBothScripts = true;
    QString error;
    ASSERT_TRUE(saveUserSettings(settings, settingsFilePath(), &error)) << error.toStdString();
    QStringList warnings;
    EXPECT_EQ(loadUserSettings(settingsFilePath(), &warnings), settings);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();

    // Read directly, since a round trip alone would also pass if the folder name were stored in
    // escaped form.
    QFile file(QStringLiteral("settings.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("folder=我的书"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("password"), Qt::CaseInsensitive));
}

// A hand-edited file: each bad value falls back alone, with a warning naming it, and the good
// ones around it still count.
TEST(UserSettings, EachUnreadableValueFallsBackAloneWithAWarning) {
    // The key is section and name joined by a slash, as the warning must spell it.
    struct Case {
        const char* line;
        const char* key;
    };
    const Case cases[] = {
        {"[books]\nconversion=s2x\n", "books/conversion"},
        {"[books]\ntxt_header=maybe\n", "books/txt_header"},
        {"[search]\nboth_scripts=2\n", "search/both_scripts"},
        {"[books]\nupdate_every_minutes=-5\n", "books/update_every_minutes"},
        {"[network]\nproxy=ftp\n", "network/proxy"},
        {"[network]\nproxy_port=70000\n", "network/proxy_port"},
        {"[network]\nconcurrency=eight\n", "network/concurrency"},
        {"[network]\ndelay_ms=9999999\n", "network/delay_ms"},
    };
    for (const Case& c : cases) {
        testing_support::TempCurrentDir dir;
        // The good value comes after the bad one, so loading must carry on past it. In the books
        // cases the section heading stands twice, and both parts must count.
        const QString path = writeSettings(QByteArray(c.line) + "[books]\nalso_epub=true\n");
        QStringList warnings;
        UserSettings expected;
        expected.alsoEpub = true;
        EXPECT_EQ(loadUserSettings(path, &warnings), expected) << c.line;
        // Exactly one: the bad value is reported once and the good one not at all.
        ASSERT_EQ(warnings.size(), 1) << c.line;
        EXPECT_TRUE(warnings.front().contains(QString::fromLatin1(c.key))) << c.line;
    }
}

}  // namespace
}  // namespace tomeloom
