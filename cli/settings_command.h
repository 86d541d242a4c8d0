#pragma once
// `tomeloom settings`: the settings in force for this run, one "key=value" a line, the password
// never.
#include <QString>
#include <vector>

namespace tomeloom::cli {

extern const char* const kSettingsUsage;

// Given what is left of the arguments once the settings' own flags are taken out.
int settingsCommand(const std::vector<QString>& args);

}  // namespace tomeloom::cli
