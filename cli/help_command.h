#pragma once
// What the command line answers without a sub-command to run: its usage, its version, and a word
// that is no sub-command.
#include <QString>
#include <QStringList>

namespace tomeloom::cli {

extern const char* const kUsage;

// The usage on standard output.
int helpCommand();
// "tomeloom <version>" on standard output.
int versionCommand();
// The usage on standard error after what is wrong, with the sub-command among `commands` the
// user most likely meant; gives the usage status.
int unknownCommand(const QString& word, const QStringList& commands);

// The word among `names` nearest to `word` by edits (a letter wrong, missing, extra or two
// swapped), when it is two edits away at most; else the empty text.
QString nearestCommand(const QString& word, const QStringList& names);

}  // namespace tomeloom::cli
