#pragma once
// The dispatcher runs only a few downloads at once; the others wait their turn. It tells the
// window on result_quequ when a download has to wait and when its job starts after waiting, so
// the download's row can say so. The messages name the download as the window's row does: by
// its novel name and start time.
#include <string_view>

#include "protocol/control_messages.h"
#include "protocol/download_record.h"
#include "protocol/job_message.h"

namespace tomeloom {

inline constexpr const char* kTypeDownloadWaiting = "download_waiting";
inline constexpr const char* kTypeDownloadStarted = "download_started";

// `type` is kTypeDownloadWaiting or kTypeDownloadStarted; `record` the download record queued.
inline JobMessage makeDownloadTurn(const char* type, const JobMessage& record) {
    const auto named =
        protocol::DownloadRecord::fromJson(record).value_or(protocol::DownloadRecord{});
    protocol::DownloadTurn turn;
    turn.started = type != std::string_view(kTypeDownloadWaiting);
    turn.novelName = named.novelName.value_or(QString());
    turn.startTime = named.startTime.value_or(QString());
    // A download that waits may have to be asked again (its dispatcher died): as it was asked.
    turn.mode = named.mode;
    return turn.toJson();
}

}  // namespace tomeloom
