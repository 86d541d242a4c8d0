#pragma once
// What the user chose in the settings dialog, kept in "settings.ini" in the current folder, beside
// history.dat, so that the program stays portable: a copied folder takes its settings along. The
// command line reads the same file and each of its flags overrides one setting for one run.
//
// The file is a plain INI file that a user may edit; a value that cannot be read falls back to
// its default with a warning, and the rest of the file still counts. The window keeps its own
// geometry in the same file under its own group.
//
//     QStringList warnings;
//     UserSettings settings = loadUserSettings(settingsFilePath(), &warnings);
//     settings.alsoEpub = true;
//     QString error;
//     if (!saveUserSettings(settings, settingsFilePath(), &error)) ...
#include <QString>
#include <QStringList>

namespace tomeloom {

enum class ProxyKind { None, System, Http, Socks5 };

// A proxy's password is not a setting: it would lie in the clear in a file that is copied with
// the folder. It is asked for where it is needed and kept only while the program runs.
// "system", the default, is what the program always did: on POSIX the environment's proxy
// variables, which libcurl reads by itself; on Windows the Internet Options proxy.
struct ProxySettings {
    ProxyKind kind = ProxyKind::System;
    QString host;
    int port = 0;
    QString user;

    bool operator==(const ProxySettings&) const = default;
};

struct UserSettings {
    // Where book files (TXT, EPUB) go; relative paths are taken from the current folder.
    QString booksFolder = QStringLiteral("novels");
    ProxySettings proxy;
    // The pace every site starts at unless its own rules set one; 0: the engine's own (8 at once,
    // no delay).
    int paceConcurrency = 0;
    int paceDelayMs = 0;
    // The Chinese script of exported books: "none", or a conversion's name ("s2t", "t2s", "s2tw",
    // "tw2s", "s2hk", "hk2s", "s2twp", "tw2sp").
    QString conversion = QStringLiteral("none");
    // A TXT book starts with its title, author and blurb; off: the file is exactly the chapters.
    bool txtHeader = false;
    // Every finished download also writes its EPUB.
    bool alsoEpub = false;
    // While the window is open, every finished book is checked for new chapters this often; 0:
    // never.
    int updateEveryMinutes = 0;
    // A search also looks for the title in the other Chinese script (繁 for a title typed in 简,
    // and back), for sites whose books are listed in the other one.
    bool searchBothScripts = false;

    bool operator==(const UserSettings&) const = default;
};

// The conversions a book may be exported with, by name, "none" first.
const QStringList& conversionNames();
// A conversion's name as the user reads it ("简→繁" for "s2t"); an unknown name as it is.
QString conversionCaption(const QString& name);

// "settings.ini" in the current directory, a group per part of the program ([books], [network],
// [search], the window's own [window]).
QString settingsFilePath();
UserSettings loadUserSettings(const QString& path = settingsFilePath(),
                              QStringList* warnings = nullptr);
bool saveUserSettings(const UserSettings& settings, const QString& path = settingsFilePath(),
                      QString* error = nullptr);

QString proxyKindName(ProxyKind kind);
bool proxyKindFromName(const QString& name, ProxyKind* kind);

}  // namespace tomeloom
