#include "protocol/download_control.h"

namespace tomeloom {

namespace {

JobMessage namedAfter(const char* type, const JobMessage& record) {
    JobMessage message = JobMessage::object();
    message["type"] = type;
    for (const char* key : {"novel_name", "startTime"}) {
        const auto found = record.find(key);
        message[key] = found != record.end() ? *found : JobMessage("");
    }
    return message;
}

}  // namespace

JobMessage makeDownloadProgress(const JobMessage& record, int done, int total, int failed,
                                int throttledSeconds) {
    JobMessage message = namedAfter(kTypeDownloadProgress, record);
    message["done"] = done;
    message["total"] = total;
    message["failed"] = failed;
    if (throttledSeconds > 0)
        message["throttled_seconds"] = throttledSeconds;
    return message;
}

QString throttledText(int seconds) {
    return QStringLiteral("网站限流，%1 秒后继续").arg(seconds);
}

JobMessage makeDownloadCancel(const JobMessage& record) {
    return namedAfter(kTypeDownloadCancel, record);
}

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
