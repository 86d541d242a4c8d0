#pragma once
// Every finished book of the history checked for new chapters, with the same download a single
// update runs.
//
// Books of one host go one after another, so that no host ever sees more than the pace of one
// crawl, and different hosts go side by side, at most `atOnce` books at a time. A host is the
// index address's host name and port: two catalogue sites on one host share its pace.
#include <QString>
#include <cstddef>
#include <functional>
#include <vector>

namespace tomeloom::jobs {

// Calls `run(i)` for each book i of `indexUrls`, on a thread of its host's turn, then
// `answered(i)` (under a lock, one at a time) as it comes back.
void runLibraryUpdates(const std::vector<QString>& indexUrls, int atOnce,
                       const std::function<void(std::size_t book)>& run,
                       const std::function<void(std::size_t book)>& answered = {});

}  // namespace tomeloom::jobs
