#pragma once
// The working files every process takes for granted, in the current directory.
#include <QString>

namespace tomeloom {

// Start of every process: the folder "log", then "history.dat" holding "{}" and hidden, each only
// when missing. A failure is echoed and start-up goes on.
void prepareWorkingFiles();

// When a download job loads its crawl settings: the folder "novels", then "log", when missing.
void prepareCrawlFolders();

}  // namespace tomeloom
