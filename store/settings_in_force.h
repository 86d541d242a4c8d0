#pragma once
// The settings one run of the program works with: settings.ini as the user left it, with what
// the command line's flags override for this run alone, and the proxy's password, which is never
// a setting (see ProxySettings) and lives only in this process's memory.
//
// The window's job processes read the file as it is and get the password in their start message;
// the command line runs the jobs in its own process and sets both here first:
//
//     SettingsOverrides flags;
//     flags.booksFolder = QStringLiteral("out");
//     overrideSettingsForThisRun(flags);
//     setProxyPassword(password);
//     ... settingsInForce().booksFolder == "out"
#include <QString>
#include <QStringList>
#include <optional>

#include "store/user_settings.h"

namespace tomeloom {

struct SettingsOverrides {
    std::optional<QString> booksFolder;
    // Kind, host and port; the user name comes apart, since it may be given alone.
    std::optional<ProxySettings> proxy;
    std::optional<QString> proxyUser;
    std::optional<int> paceConcurrency;
    std::optional<int> paceDelayMs;
    std::optional<QString> conversion;
    std::optional<bool> txtHeader;
    std::optional<bool> alsoEpub;
    std::optional<bool> searchBothScripts;
};

UserSettings withOverrides(UserSettings settings, const SettingsOverrides& overrides);

void overrideSettingsForThisRun(const SettingsOverrides& overrides);
// settings.ini in the current folder with this run's overrides on top.
UserSettings settingsInForce(QStringList* warnings = nullptr);

void setProxyPassword(const QString& password);
QString proxyPassword();

}  // namespace tomeloom
