#pragma once
// What every sub-command shares: its exit statuses, its two streams, the usage it answers wrong
// arguments with, and the work it starts once its arguments are right.
#include <QString>
#include <QStringList>
#include <optional>

#include "cli/command_line_options.h"
#include "protocol/download_record.h"
#include "protocol/job_message.h"

namespace tomeloom::cli {

inline constexpr int kStatusDone = 0;
inline constexpr int kStatusFailed = 1;
inline constexpr int kStatusGaps = 2;
// BSD's EX_USAGE, which scripts know as "called wrongly".
inline constexpr int kStatusUsage = 64;

// The history of downloads, in the working folder as the window keeps it.
QString historyPath();

// Written at once, so that a line is there for whoever reads the pipe as it comes.
void out(const QString& text);
void err(const QString& text);

// One object a line, so that a script reads the output line by line.
void outJsonLine(const JobMessage& object);

// The problem, a blank line and the usage on standard error; gives kStatusUsage.
int usageError(const QString& problem, const char* usage);

// Called once the arguments are known to be right: wrong ones leave the folder as it was. The
// jobs' boxes become lines on standard error, since no one is at a desktop to close them.
void startWork();

// "--convert NAME" (or "--convert=NAME"), the script of the files a command writes: checked
// against the scripts there are.
void addConversionOption(CommandLineOptions& options, std::optional<QString>* conversion);

// The missing chapters a record names, each with why it is missing where that is known.
QStringList missingChapterLines(const protocol::DownloadRecord& record);

}  // namespace tomeloom::cli
