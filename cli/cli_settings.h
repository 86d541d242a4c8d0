#pragma once
// The command line's flags for the settings: each overrides one setting of settings.ini for one
// run, whatever the sub-command, and may stand anywhere among its arguments.
//
//     SettingsFlags flags;
//     QString problem;
//     if (!takeSettingsFlags(args, &flags, &problem)) ... usage, exit 64 ...
//     if (!applySettingsFlags(flags, &problem)) ... says why, exit 1 ...
#include <QString>
#include <vector>

#include "store/settings_in_force.h"

namespace tomeloom {

struct SettingsFlags {
    SettingsOverrides overrides;
    bool passwordFromStandardInput = false;  // --proxy-password-stdin
};

// Takes the settings flags out of `args`, leaving the sub-command's own; false, with what is
// wrong in *problem, for a flag without its value or with a value it cannot take.
bool takeSettingsFlags(std::vector<QString>& args, SettingsFlags* flags, QString* problem);

// Makes the flags this run's overrides and finds the proxy's password when a login is in force:
// one line of standard input with --proxy-password-stdin, else the environment variable
// TOMELOOM_PROXY_PASSWORD, else, on a terminal, typed without echo. False when standard input
// ended before the password. A command that makes no request (`settings`, `list`) passes
// `asksNetwork` false and is never asked for one.
bool applySettingsFlags(const SettingsFlags& flags, bool asksNetwork, QString* problem);

// The flags' lines for a usage text.
QString settingsFlagsUsage();

}  // namespace tomeloom
