/*
 * Builds the progress and cancel messages from a download's record and words a download's state
 * for display. Both builders read the record through DownloadRecord and copy only its name and
 * start time.
 */
#include "protocol/download_control.h"

#include "protocol/control_messages.h"
#include "protocol/download_record.h"

namespace tomeloom {

// A record that is no JSON object, or lacks a name or start time, still yields a message, with
// empty texts in their place.
JobMessage makeDownloadProgress(const JobMessage& record, int done, int total, int failed,
                                int throttledSeconds) {
    const auto named =
        protocol::DownloadRecord::fromJson(record).value_or(protocol::DownloadRecord{});
    return protocol::DownloadProgress{named.novelName.value_or(QString()),
                                      named.startTime.value_or(QString()),
                                      done,
                                      total,
                                      failed,
                                      throttledSeconds,
                                      {}}
        .toJson();
}

QString throttledText(int seconds) {
    return QStringLiteral("网站限流，%1 秒后继续").arg(seconds);
}

JobMessage makeDownloadCancel(const JobMessage& record) {
    const auto named =
        protocol::DownloadRecord::fromJson(record).value_or(protocol::DownloadRecord{});
    return protocol::DownloadCancel{
        named.novelName.value_or(QString()), named.startTime.value_or(QString()), {}}
        .toJson();
}

// The cancelled flag matters only for a failed download: Finished with cancelled set still reads
// as finished. Since flag is a plain int, the default case catches numbers outside the enum.
QString downloadStateText(int flag, bool cancelled) {
    switch (flag) {
        case InProgress:
            return QStringLiteral("下载中");
        case Finished:
            return QStringLiteral("已完成");
        case Failed:
            return cancelled ? QStringLiteral("已取消") : QStringLiteral("下载失败");
        default:
            return QStringLiteral("--");
    }
}

}  // namespace tomeloom
