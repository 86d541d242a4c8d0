#pragma once
// A download record as the window and history.dat hold it, turned into the download job's
// request and back with the job's outcome.
#include "jobs/download.h"
#include "protocol/download_record.h"
#include "protocol/job_message.h"

namespace tomeloom {

// The request a record asks for. The record loses what is no part of the one that goes back:
// the mode, the script and the author of the hit it came from (which goes into the store), and
// a chapter range that is the whole book. A range it cannot read stays, and fails the download.
jobs::DownloadRequest takeDownloadRequest(protocol::DownloadRecord& record);
// The same for a record as it came off a queue.
jobs::DownloadRequest takeDownloadRequest(JobMessage& record);

// The outcome into the record: its state, its file and what it lacks, or why it failed; then
// its end time.
void addDownloadOutcome(protocol::DownloadRecord& record, const jobs::DownloadOutcome& outcome);
void addDownloadOutcome(JobMessage& record, const jobs::DownloadOutcome& outcome);

}  // namespace tomeloom
