/*
 * Builds a download's progress and cancel messages, both carrying the novel_name and startTime
 * copied from its record.
 */
#include "common/download_control.h"

namespace tomeloom {

namespace {

JobMessage namedAfter(const char* type, const JobMessage& record) {
    JobMessage message = JobMessage::object();
    message["type"] = type;
    for (const char* key : {"novel_name", "startTime"}) {
        const auto found = record.find(key);
        // A key the record lacks is sent as an empty string, so a receiver finds both keys in
        // either message.
        message[key] = found != record.end() ? *found : JobMessage("");
    }
    return message;
}

}  // namespace

JobMessage makeDownloadProgress(const JobMessage& record, int done, int total, int failed) {
    JobMessage message = namedAfter(kTypeDownloadProgress, record);
    message["done"] = done;
    message["total"] = total;
    message["failed"] = failed;
    return message;
}

JobMessage makeDownloadCancel(const JobMessage& record) {
    return namedAfter(kTypeDownloadCancel, record);
}

}  // namespace tomeloom
