/*
 * Keeps one process-wide set of overrides and one proxy password behind a shared mutex, and lays
 * the overrides over the settings loaded from disk. Each request for the settings loads the file
 * again, while the overrides stay until they are replaced.
 */
#include "store/settings_in_force.h"

#include <mutex>

namespace tomeloom {
namespace {

// The jobs of the command line read these from their own threads.
std::mutex& guard() {
    static std::mutex lock;
    return lock;
}

SettingsOverrides& runOverrides() {
    static SettingsOverrides overrides;
    return overrides;
}

QString& runPassword() {
    static QString password;
    return password;
}

}  // namespace

UserSettings withOverrides(UserSettings settings, const SettingsOverrides& overrides) {
    if (overrides.booksFolder)
        settings.booksFolder = *overrides.booksFolder;
    if (overrides.proxy) {
        // The override replaces the whole proxy, so the user name is carried across it: a file
        // user "ann" survives a new host and port. Only the separate user override below changes
        // it.
        const QString user = settings.proxy.user;
        settings.proxy = *overrides.proxy;
        settings.proxy.user = user;
    }
    if (overrides.proxyUser)
        settings.proxy.user = *overrides.proxyUser;
    if (overrides.paceConcurrency)
        settings.paceConcurrency = *overrides.paceConcurrency;
    if (overrides.paceDelayMs)
        settings.paceDelayMs = *overrides.paceDelayMs;
    if (overrides.conversion)
        settings.conversion = *overrides.conversion;
    if (overrides.txtHeader)
        settings.txtHeader = *overrides.txtHeader;
    if (overrides.alsoEpub)
        settings.alsoEpub = *overrides.alsoEpub;
    if (overrides.searchBothScripts)
        settings.searchBothScripts = *overrides.searchBothScripts;
    return settings;
}

void overrideSettingsForThisRun(const SettingsOverrides& overrides) {
    std::lock_guard hold(guard());
    // Replaces the earlier set rather than merging, so a field left empty here is no longer
    // overridden.
    runOverrides() = overrides;
}

UserSettings settingsInForce(QStringList* warnings) {
    SettingsOverrides overrides;
    {
        // The copy lets the lock go before the file is read, so other threads do not wait for the
        // disk.
        std::lock_guard hold(guard());
        overrides = runOverrides();
    }
    return withOverrides(loadUserSettings(settingsFilePath(), warnings), overrides);
}

void setProxyPassword(const QString& password) {
    std::lock_guard hold(guard());
    runPassword() = password;
}

QString proxyPassword() {
    std::lock_guard hold(guard());
    return runPassword();
}

}  // namespace tomeloom
