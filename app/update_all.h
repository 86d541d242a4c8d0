#pragma once
// `tomeloom update --all`: every finished book of the history checked for new chapters in this
// process, with the same job code a single `update` runs.
//
// Books of one host go one after another, so that no host ever sees more than the pace of one
// crawl, and different hosts go side by side, at most `atOnce` books at a time. A host is the
// index address's host name and port: two catalogue sites on one host share its pace.
#include <QString>
#include <functional>
#include <vector>

#include "protocol/job_message.h"

namespace tomeloom {

// Runs `requests` (download requests in mode "update"), calling `run` for each on a thread of
// its own host's turn and `answered` (under a lock, one at a time) with each record as it comes;
// returns the records in the order of `requests`.
std::vector<JobMessage> runLibraryUpdates(
    const std::vector<JobMessage>& requests, int atOnce,
    const std::function<JobMessage(JobMessage request)>& run,
    const std::function<void(const JobMessage& record)>& answered = {});

// The requests of a history: one update per finished record (download_flag 2) that names a site
// and an index address, in the history's order; a book downloaded as a range keeps its range.
std::vector<JobMessage> libraryUpdateRequests(const JobMessage& records, const QString& startTime);

}  // namespace tomeloom
