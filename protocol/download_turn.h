#pragma once
// The dispatcher runs only a few downloads at once; the others wait their turn. It tells the
// window on result_quequ when a download has to wait and when its job starts after waiting, so
// the download's row can say so. The messages name the download as the window's row does: by
// its novel name and start time.
#include <string_view>

#include "protocol/job_message.h"

namespace tomeloom {

inline constexpr const char* kTypeDownloadWaiting = "download_waiting";
inline constexpr const char* kTypeDownloadStarted = "download_started";

// `type` is kTypeDownloadWaiting or kTypeDownloadStarted; `record` the download record queued.
inline JobMessage makeDownloadTurn(const char* type, const JobMessage& record) {
    JobMessage turn = JobMessage::object();
    turn["type"] = type;
    for (const char* key : {"novel_name", "startTime"}) {
        const auto found = record.find(key);
        turn[key] = found != record.end() ? *found : JobMessage("");
    }
    // A download that waits may have to be asked again (its dispatcher died): as it was asked.
    const auto mode = record.find("mode");
    if (type == std::string_view(kTypeDownloadWaiting) && mode != record.end())
        turn["mode"] = *mode;
    return turn;
}

}  // namespace tomeloom
