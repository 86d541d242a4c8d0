#pragma once
// `tomeloom download <site> <index-url> --name <name> [--chapters range] [--convert script]`: a
// whole book (or its chapters in a range) with the download job's own code in this process, kept
// in history.dat as the window keeps it. update runs its books the same way.
#include <QString>
#include <vector>

#include "protocol/job_message.h"

namespace tomeloom::cli {

extern const char* const kDownloadUsage;

int downloadCommand(const std::vector<QString>& args);

// Runs the download a request asks for and gives the record it ends with, showing its progress
// unless told not to; Ctrl+C cancels it as the window's cancel does.
JobMessage runDownload(JobMessage request, bool showProgress = true);

// Puts the record into the history, saying so when it cannot.
void keepRecord(const JobMessage& record);

// Keeps the record and tells its outcome; gives the exit status: 0 done, 2 chapters missing, 1
// failed, cancelled or without the EPUB asked for.
int finishDownload(const JobMessage& record);

}  // namespace tomeloom::cli
