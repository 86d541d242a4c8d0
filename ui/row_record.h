#pragma once
// A download row's record as the window reads it: the JSON that novelDatas keeps (and so
// history.dat), typed. A record written by hand or by another version may lack a member a row
// cannot do without, or hold one of another type; a row shows such a member as the record holds
// it, and a lacking one stops the row where it is needed, with a text that names it.
//
//     const protocol::DownloadRecord record = requireRecord(novelDatas[key]);
//     const int flag = requiredFlag(record);   // throws for a record without a valid flag
//     const QString path = requiredText(record, record.novelPath, protocol::kNovelPathMember);
#include <QString>
#include <optional>

#include "protocol/download_record.h"
#include "protocol/job_message.h"
#include "protocol/record_members.h"

namespace tomeloom {

// The record, or an empty one for anything that is not a JSON object.
protocol::DownloadRecord recordOf(const JobMessage& json);
// The record; throws when `json` is not a JSON object.
protocol::DownloadRecord requireRecord(const JobMessage& json);

// `value`, or the JSON text of the member `member` when the record holds it with another type;
// throws when the record lacks it.
QString requiredText(const protocol::DownloadRecord& record, const std::optional<QString>& value,
                     const char* member);
// The record's download flag; throws when it lacks one or holds no flag a download has.
int requiredFlag(const protocol::DownloadRecord& record);
// The record's download flag, or -1.
int flagOf(const protocol::DownloadRecord& record);

}  // namespace tomeloom
